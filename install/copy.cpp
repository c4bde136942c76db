// Filling the temporary file with the source's bytes, handing them to a sink on the way.
#include "install/copy.h"

#include "install/byte_sink.h"
#include "install/file_job.h"
#include "install/settings.h"
#include "install/temporary.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// One buffer per process, allocated on the first use and kept until the end.
constinit unsigned char *copy_buffer = nullptr;

// A write that took fewer bytes than it was given (written): reported with the whole source's size,
// after the temporary is removed.
[[noreturn]] void fail_short_write(const file_job *job, ssize_t written)
{
    errx_removing_temporary(
        EX_OSERR, "short write to %s: %jd bytes written, %jd bytes asked to write", job->temp_name,
        static_cast<intmax_t>(written), static_cast<intmax_t>(job->source_status.st.st_size));
}

// True when a transfer that has now copied done bytes, its last call coming back with fewer than
// it asked for (came_short), has reached the end of the source: the source was examined at that
// size, and a call for more stopped there. A source that has grown since gives more and goes on
// until the call that gives nothing.
bool reached_known_end(const file_job *job, off_t done, bool came_short)
{
    return came_short && done == job->source_status.st.st_size;
}

// How much to ask for next: one byte past the size examined, so that a source that has not
// changed is copied in one call that also shows where it ends.
size_t next_request(const file_job *job, off_t done, size_t most)
{
    off_t left = job->source_status.st.st_size - done;
    return left >= 0 && static_cast<size_t>(left) < most ? static_cast<size_t>(left) + 1 : most;
}

// Without a sink the bytes need not pass through user space. Both files are addressed by
// explicit offsets from 0, so no rewind is needed whatever read them before. Returns true when the
// copy reached the end of the source; *done is the count copied. A copy that runs out of room
// part of the way is the short write it would be in the buffer loop, reported the same way; any
// other failure hands the rest to the buffer loop, which starts where this stopped and reports
// whatever fails there as the read or write it is.
bool copy_in_kernel(const file_job *job, off_t *done)
{
    constexpr size_t most = 1 << 30;
    ssize_t last = 0;
    for (;;) {
        loff_t in = *done;
        loff_t out = *done;
        size_t asked = next_request(job, *done, most);
        ssize_t copied = copy_file_range(job->source_fd, &in, job->temp_fd, &out, asked, 0);
        if (copied > 0) {
            *done += copied;
            last = copied;
            if (reached_known_end(job, *done, static_cast<size_t>(copied) < asked))
                return true;
            continue;
        }
        if (copied == 0)
            return true;
        // The kernel gives the count of a copy that stopped short, and the cause on the next call.
        if (last > 0 && (errno == ENOSPC || errno == EDQUOT))
            fail_short_write(job, last);
        return false;
    }
}

// Whether the kernel is to copy: only without a sink (a digest, whose bytes must pass through the
// buffer) and for a source too large for one read. A file that one read takes whole goes faster
// through the buffer: one read and one write cost a tenth less than the kernel's copy on ext4 and
// tmpfs, from 1 KiB to 128 KiB. Larger files keep the kernel's copy, which costs there about what
// the buffer does, and saves the whole transfer on a file system that shares blocks between files
// or copies on its server.
bool copy_by_kernel(const file_job *job, byte_sink sink)
{
    return sink.take == nullptr &&
           job->source_status.st.st_size >= static_cast<off_t>(IO_BLOCK_SIZE);
}

void copy_with_buffer(file_job *job, byte_sink sink, off_t done)
{
    for (;;) {
        size_t asked = next_request(job, done, IO_BLOCK_SIZE);
        ssize_t got = pread(job->source_fd, copy_buffer, asked, done);
        if (got == 0)
            return;
        if (got < 0)
            err_removing_temporary(EX_OSERR, "%s", job->source);
        ssize_t put = pwrite(job->temp_fd, copy_buffer, static_cast<size_t>(got), done);
        if (put < 0)
            err_removing_temporary(EX_OSERR, "%s", job->temp_name);
        if (put != got)
            fail_short_write(job, put);
        // Only bytes written are handed on, so a digest describes the file as it was filled.
        if (sink.take != nullptr)
            sink.take(sink.context, copy_buffer, static_cast<size_t>(got));
        done += got;
        if (reached_known_end(job, done, static_cast<size_t>(got) < asked))
            return;
    }
}

} // namespace

unsigned char *shared_copy_buffer()
{
    // Mapped, not taken from the allocator: a plain run then never starts the allocator, whose
    // set-up a process that installs one file would pay for this buffer alone.
    if (copy_buffer == nullptr) {
        void *block = mmap(nullptr, IO_BLOCK_SIZE, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED)
            copy_buffer = static_cast<unsigned char *>(block);
    }
    return copy_buffer;
}

void copy_source_into_temporary(file_job *job, byte_sink sink)
{
    if (shared_copy_buffer() == nullptr)
        err(1, "Not enough memory");
    off_t done = 0;
    if (!copy_by_kernel(job, sink) || !copy_in_kernel(job, &done))
        copy_with_buffer(job, sink, done);
    if (settings.safe_copy && fsync(job->temp_fd) != 0)
        err_removing_temporary(EX_OSERR, "fsync failed for %s", job->temp_name);
}
