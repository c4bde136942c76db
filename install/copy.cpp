// Filling the temporary file with the source's bytes, digesting them on the way.
#include "install/install.h"
#include "install/temporary.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sysexits.h>
#include <unistd.h>

namespace {

// One buffer per process, allocated on the first use and kept until the end.
unsigned char *copy_buffer = nullptr;

// A write that took fewer bytes than it was given (written): reported with the whole source's size,
// after the temporary is removed.
[[noreturn]] void fail_short_write(const file_job *job, ssize_t written)
{
    errx_removing_temporary(
        EX_OSERR, "short write to %s: %jd bytes written, %jd bytes asked to write", job->temp_name,
        static_cast<intmax_t>(written), static_cast<intmax_t>(job->source_status.st.st_size));
}

// Without a digest the bytes need not pass through user space. A copy that runs out of room part
// of the way is the short write it would be in the buffer loop, reported the same way; any other
// failure or early end hands the rest to the buffer loop, which starts where this stopped and
// reports whatever fails there as the read or write it is.
void copy_in_kernel(const file_job *job)
{
    ssize_t last = 0;
    for (;;) {
        ssize_t copied = copy_file_range(job->source_fd, nullptr, job->temp_fd, nullptr, 1 << 30, 0);
        if (copied > 0) {
            last = copied;
            continue;
        }
        // The kernel gives the count of a copy that stopped short, and the cause on the next call.
        if (copied < 0 && last > 0 && (errno == ENOSPC || errno == EDQUOT))
            fail_short_write(job, last);
        return;
    }
}

void copy_with_buffer(file_job *job, digest_state *state)
{
    for (;;) {
        ssize_t got = read(job->source_fd, copy_buffer, IO_BLOCK_SIZE);
        if (got == 0)
            return;
        if (got < 0)
            err_removing_temporary(EX_OSERR, "%s", job->source);
        ssize_t put = write(job->temp_fd, copy_buffer, static_cast<size_t>(got));
        if (put < 0)
            err_removing_temporary(EX_OSERR, "%s", job->temp_name);
        if (put != got)
            fail_short_write(job, put);
        digest_feed(state, copy_buffer, static_cast<size_t>(got));
    }
}

}  // namespace

unsigned char *shared_copy_buffer()
{
    if (copy_buffer == nullptr)
        copy_buffer = static_cast<unsigned char *>(malloc(IO_BLOCK_SIZE));
    return copy_buffer;
}

void copy_into_temporary(file_job *job)
{
    if (lseek(job->source_fd, 0, SEEK_SET) < 0)
        err(EX_OSERR, "lseek: %s", job->source);
    if (lseek(job->temp_fd, 0, SEEK_SET) < 0)
        err(EX_OSERR, "lseek: %s", job->temp_name);
    digest_state state;
    digest_begin(&state);
    if (shared_copy_buffer() == nullptr)
        err(1, "Not enough memory");
    if (settings.digest == DIGEST_NONE)
        copy_in_kernel(job);
    copy_with_buffer(job, &state);
    if (settings.safe_copy && fsync(job->temp_fd) != 0)
        err_removing_temporary(EX_OSERR, "fsync failed for %s", job->temp_name);
    free(job->digest_text);
    job->digest_text = digest_finish(&state);
}
