// Filling the temporary file with the source's bytes, digesting them on the way.
#include "install/install.h"
#include "install/temporary.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sysexits.h>
#include <unistd.h>

// One buffer per process, sized and allocated on the first copy and kept until the end.
char *copy_buffer = nullptr;
size_t copy_buffer_size = 0;

size_t copy_buffer_size_for(long physical_pages)
{
    return physical_pages > 32768 ? 2097152 : 1048576;
}

namespace {

void allocate_copy_buffer()
{
    if (copy_buffer != nullptr)
        return;
    size_t size = copy_buffer_size_for(sysconf(_SC_PHYS_PAGES));
    copy_buffer = static_cast<char *>(malloc(size));
    if (copy_buffer == nullptr)
        err(1, "Not enough memory");
    copy_buffer_size = size;
}

// Without a digest the bytes need not pass through user space. Any failure or early end hands the
// rest to the buffer loop, which starts where this stopped and reports whatever fails there as
// the read or write it is.
void copy_in_kernel(int from, int to)
{
    for (;;) {
        ssize_t copied = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied <= 0)
            return;
    }
}

void copy_with_buffer(file_job *job, digest_state *state)
{
    for (;;) {
        ssize_t got = read(job->source_fd, copy_buffer, copy_buffer_size);
        if (got == 0)
            return;
        if (got < 0)
            err_removing_temporary(EX_OSERR, "%s", job->source);
        ssize_t put = write(job->temp_fd, copy_buffer, static_cast<size_t>(got));
        if (put < 0)
            err_removing_temporary(EX_OSERR, "%s", job->temp_name);
        if (put != got)
            errx_removing_temporary(
                EX_OSERR, "short write to %s: %jd bytes written, %jd bytes asked to write",
                job->temp_name, static_cast<intmax_t>(put),
                static_cast<intmax_t>(job->source_status.st.st_size));
        digest_feed(state, reinterpret_cast<const unsigned char *>(copy_buffer),
                    static_cast<size_t>(got));
    }
}

}  // namespace

void copy_into_temporary(file_job *job)
{
    if (lseek(job->source_fd, 0, SEEK_SET) < 0)
        err(EX_OSERR, "lseek: %s", job->source);
    if (lseek(job->temp_fd, 0, SEEK_SET) < 0)
        err(EX_OSERR, "lseek: %s", job->temp_name);
    digest_state state;
    digest_begin(&state);
    allocate_copy_buffer();
    if (settings.digest == DIGEST_NONE)
        copy_in_kernel(job->source_fd, job->temp_fd);
    copy_with_buffer(job, &state);
    if (settings.safe_copy && fsync(job->temp_fd) != 0)
        err_removing_temporary(EX_OSERR, "fsync failed for %s", job->temp_name);
    free(job->digest_text);
    job->digest_text = digest_finish(&state);
}
