// Filling the temporary file with the source's bytes, handing them to a sink on the way.
#include "install/copy.h"

#include "install/byte_sink.h"
#include "install/file_job.h"
#include "install/settings.h"
#include "install/temporary.h"
#include "platform/err.h"
#include "platform/error_codes.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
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

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What the source open as the job's descriptor is now, against its examination: 0 when it is the
// regular file examined, of the size, modification time and change time it had then; ESWAPPED
// when it is another file (its name was changed between the examination and the open); ECHANGED
// when it is that file, changed since. A pseudo-file of /proc or /sys, whose status never moves,
// is unchanged whatever it holds. The error of the status call when it fails.
int source_difference(const file_job *job)
{
    struct stat now;
    if (fstat(job->source_fd, &now) != 0)
        return errno;
    const struct stat &examined = job->source_status.st;
    if (!S_ISREG(now.st_mode) || now.st_dev != examined.st_dev || now.st_ino != examined.st_ino)
        return ESWAPPED;
    if (now.st_size != examined.st_size || !same_time(now.st_mtim, examined.st_mtim) ||
        !same_time(now.st_ctim, examined.st_ctim))
        return ECHANGED;
    return 0;
}

// Ends the process, removing the temporary, unless the source is the file examined and unchanged:
// the copy would otherwise hold another file, part of one content and part of another, or a
// prefix of it.
void check_source_unchanged(const file_job *job)
{
    if (int difference = source_difference(job); difference != 0)
        errc_removing_temporary(EX_OSERR, difference, "%s", job->source);
}

// A read of the source failed: a FIFO or directory put under its name gives the swap as the
// reason, anything else the read's own error.
[[noreturn]] void fail_read(const file_job *job)
{
    int error = errno;
    if (source_difference(job) == ESWAPPED)
        errc_removing_temporary(EX_OSERR, ESWAPPED, "%s", job->source);
    errno = error;
    err_removing_temporary(EX_OSERR, "%s", job->source);
}

// How far the copy has come, and whether it has looked at the source for going past the size the
// source was examined at.
struct copy_progress {
    off_t done;       // bytes copied
    bool looked_past; // the source's status was looked at once done passed the examined size
};

// Counts a transfer of count bytes. The first that goes past the examined size looks at the
// source's status: a file that grew, or a device put under the source's name, is refused there,
// before it can fill the target's file system; a pseudo-file, whose status still reports the size
// examined, is copied on to its end.
void count_transfer(const file_job *job, copy_progress *progress, off_t count)
{
    progress->done += count;
    if (!progress->looked_past && progress->done > job->source_status.st.st_size) {
        check_source_unchanged(job);
        progress->looked_past = true;
    }
}

// True when a transfer that has now copied done bytes, its last call coming back with fewer than
// it asked for (came_short), has reached the end of the source: the source was examined at that
// size, and a call for more stopped there. A source that gives more goes on until the call that
// gives nothing, if its status lets it (count_transfer).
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
bool copy_in_kernel(const file_job *job, copy_progress *progress)
{
    constexpr size_t most = 1 << 30;
    ssize_t last = 0;
    for (;;) {
        loff_t in = progress->done;
        loff_t out = progress->done;
        size_t asked = next_request(job, progress->done, most);
        ssize_t copied = copy_file_range(job->source_fd, &in, job->temp_fd, &out, asked, 0);
        if (copied > 0) {
            count_transfer(job, progress, copied);
            last = copied;
            if (reached_known_end(job, progress->done, static_cast<size_t>(copied) < asked))
                return true;
            continue;
        }
        if (copied == 0)
            return true;
        // The kernel gives the count of a copy that stopped short, and the cause on the next call:
        // no room, or the file size limit.
        if (last > 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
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

void copy_with_buffer(file_job *job, byte_sink sink, copy_progress *progress)
{
    for (;;) {
        size_t asked = next_request(job, progress->done, IO_BLOCK_SIZE);
        ssize_t got = pread(job->source_fd, copy_buffer, asked, progress->done);
        if (got == 0)
            return;
        if (got < 0)
            fail_read(job);
        ssize_t put = pwrite(job->temp_fd, copy_buffer, static_cast<size_t>(got), progress->done);
        if (put < 0)
            err_removing_temporary(EX_OSERR, "%s", job->temp_name);
        if (put != got)
            fail_short_write(job, put);
        // Only bytes written are handed on, so a digest describes the file as it was filled.
        if (sink.take != nullptr)
            sink.take(sink.context, copy_buffer, static_cast<size_t>(got));
        count_transfer(job, progress, got);
        if (reached_known_end(job, progress->done, static_cast<size_t>(got) < asked))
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
    copy_progress progress = {0, false};
    if (!copy_by_kernel(job, sink) || !copy_in_kernel(job, &progress))
        copy_with_buffer(job, sink, &progress);
    // The one look at the end: another file than the one examined, or one that shrank or was
    // written to in place meanwhile.
    check_source_unchanged(job);
    if (settings.safe_copy && fsync(job->temp_fd) != 0)
        err_removing_temporary(EX_OSERR, "fsync failed for %s", job->temp_name);
}
