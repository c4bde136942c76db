// The metadata log: one line per installed object, appended under a whole-file lock so that
// concurrent runs sharing one log never mix their lines.
#include "install/metalog.h"

#include "install/settings.h"
#include "platform/append_file.h"
#include "platform/err.h"
#include "platform/error_codes.h"
#include "platform/keep_errno.h"
#include "platform/lock_wait.h"
#include "platform/unique_fd.h"
#include "platform/vis.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

constinit bool metalog_failed = false;

namespace {

// Bytes that would split a line into fields, end it, or start a comment for its readers.
constexpr char ENCODED_EXTRA[] = " \t\n\\#";

// Releases the lock of the whole file.
int unlock_whole_file(int fd)
{
    struct flock lock = whole_file_lock(F_UNLCK);
    while (fcntl(fd, F_SETLK, &lock) == -1)
        if (errno != EINTR)
            return -1;
    return 0;
}

// How often a writer asks for the lock without waiting, giving way to other processes in between,
// before it waits in the kernel's queue. With 64 writers of small files, 10 tries are too few to
// see the lock come round; 20 to 100 do about equally well, and 50 holds from 4 to 128 writers.
constexpr int LOCK_TRIES = 50;

// How long a wait in the queue goes on before the run says who holds the lock: peers that keep it
// for one line each hand it on within milliseconds, also 64 at once, so a parallel build never
// hears of it.
constexpr long long QUIET_WAIT_NANOSECONDS = 1'000'000'000;

// What is left of the run's time for waiting on the lock, in nanoseconds; -1 until the first wait
// takes METALOG_WAIT. Every wait is taken from it, so that the one bound holds for the whole run
// however many of its lines find the lock held.
constinit long long wait_left = -1;

void say_who_holds_the_lock(int fd)
{
    lock_holder holder;
    if (find_write_lock_holder(fd, &holder) != 0 || !holder.held)
        return;
    if (holder.pid > 0)
        warnx("waiting for the lock of %s, held by process %ld", settings.metalog_path,
              static_cast<long>(holder.pid));
    else
        warnx("waiting for the lock of %s, held by another process", settings.metalog_path);
}

// Waits in the kernel's queue for what is left of the run's time, saying who holds the lock once
// the wait has gone on for longer than a peer's line takes. Returns 0 with the lock taken, or -1
// with errno set: ELOCKWAIT once the time is used up.
int wait_within_bound(int fd)
{
    if (wait_left < 0)
        wait_left = static_cast<long long>(settings.metalog_wait) * 1'000'000'000;
    if (wait_left == 0) {
        errno = ELOCKWAIT;
        return -1;
    }
    struct timespec end = monotonic_after(wait_left);
    int result;
    if (wait_left > QUIET_WAIT_NANOSECONDS) {
        result = wait_for_write_lock(fd, monotonic_after(QUIET_WAIT_NANOSECONDS));
        if (result != 0 && errno == ETIMEDOUT) {
            say_who_holds_the_lock(fd);
            result = wait_for_write_lock(fd, end);
        }
    } else {
        result = wait_for_write_lock(fd, end);
    }
    keeping_errno([&end] {
        long long left = nanoseconds_until(end);
        wait_left = left > 0 ? left : 0;
    });
    if (result != 0 && errno == ETIMEDOUT)
        errno = ELOCKWAIT;
    return result;
}

// Takes the write lock over the whole file. Each holder keeps it for one write, so it is soon free
// again: asking again after giving way takes it then, whereas a writer waiting in the kernel's
// queue is woken only after the release, on a processor that may first have to wake up or finish
// another process's file, and the lock sits free meanwhile. A lock held for longer (by another
// tool, or by an account that can read the log and holds it on purpose) is waited for in the
// queue after the last try, within the run's bound.
int take_whole_file_lock(int fd)
{
    struct flock lock = whole_file_lock(F_WRLCK);
    for (int tries = 0; tries < LOCK_TRIES; ++tries) {
        if (fcntl(fd, F_SETLK, &lock) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return -1;
        sched_yield();
    }
    return wait_within_bound(fd);
}

// The path below the destination root, which counts only when it ends at a component boundary,
// with no leading slash at all.
const char *path_below_dest_dir(const char *path)
{
    if (settings.dest_dir != nullptr) {
        size_t n = std::strlen(settings.dest_dir);
        if (std::strncmp(path, settings.dest_dir, n) == 0 && (path[n] == '/' || path[n] == '\0'))
            path += n;
    }
    while (*path == '/')
        ++path;
    return path;
}

// One line being composed in a buffer sized for its longest form.
struct line_buffer {
    char *text;
    size_t size;
    size_t used;
};

size_t encoded_bound(const char *value)
{
    return value != nullptr ? VIS_MAX_BYTE * std::strlen(value) : 0;
}

// Room for every field at its longest: each encoded value four bytes per byte, and the keys,
// separators, numbers at their widest, newline and terminator, 127 bytes together.
size_t line_bound(const log_entry &entry)
{
    constexpr size_t fixed = 160;
    size_t digest = entry.digest_text != nullptr && entry.digest_name != nullptr
                        ? std::strlen(entry.digest_name) + std::strlen(entry.digest_text)
                        : 0;
    return fixed + std::strlen(entry.type) + digest + encoded_bound(entry.path) +
           encoded_bound(entry.link_target) + encoded_bound(entry.owner_name) +
           encoded_bound(entry.group_name) + encoded_bound(entry.flags_text) +
           encoded_bound(entry.tags);
}

void add_text(line_buffer *line, const char *text)
{
    size_t n = std::strlen(text);
    std::memcpy(line->text + line->used, text, n);
    line->used += n;
}

void add_encoded(line_buffer *line, const char *value, int flags)
{
    int n = strsnvis(line->text + line->used, line->size - line->used, value, flags, ENCODED_EXTRA);
    line->used += static_cast<size_t>(n);
}

// " key=value" with the value encoded as the path is, so that no value can end its field early,
// add one or end the line: a reader splitting at blanks and decoding gets back the value as given.
void add_field(line_buffer *line, const char *key, const char *value)
{
    if (value == nullptr)
        return;
    add_text(line, key);
    add_encoded(line, value, VIS_OCTAL);
}

__attribute__((format(printf, 2, 3))) void add_format(line_buffer *line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line->text + line->used, line->size - line->used, format, args);
    va_end(args);
    line->used += static_cast<size_t>(n);
}

void compose_line(line_buffer *line, const log_entry &entry)
{
    add_text(line, ".");
    const char *below = path_below_dest_dir(entry.path);
    if (*below != '\0')
        add_text(line, "/");
    add_encoded(line, below, VIS_OCTAL);
    add_text(line, " type=");
    add_text(line, entry.type);
    add_field(line, " uname=", entry.owner_name);
    add_field(line, " gname=", entry.group_name);
    add_format(line, " mode=%#o", static_cast<unsigned>(entry.mode));
    if (entry.link_target != nullptr) {
        add_text(line, " link=");
        add_encoded(line, entry.link_target, VIS_CSTYLE);
    }
    if (entry.type[0] == 'f')
        add_format(line, " size=%lld", static_cast<long long>(entry.size));
    if (entry.times != nullptr)
        add_format(line, " time=%lld.%09ld", static_cast<long long>(entry.times[1].tv_sec),
                   static_cast<long>(entry.times[1].tv_nsec));
    if (entry.digest_text != nullptr && entry.digest_name != nullptr) {
        add_text(line, " ");
        add_text(line, entry.digest_name);
        add_text(line, "=");
        add_text(line, entry.digest_text);
    }
    add_field(line, " flags=", entry.flags_text);
    add_field(line, " tags=", entry.tags);
    add_text(line, "\n");
}

// Appends the line in one write; a write that stops short is continued, which either completes
// the line or gives the cause. Returns 0, or -1 with errno set; *written is the count of bytes that
// reached the file.
int write_whole(int fd, const line_buffer *line, size_t *written)
{
    *written = 0;
    while (*written < line->used) {
        ssize_t n = write(fd, line->text + *written, line->used - *written);
        if (n > 0) {
            *written += static_cast<size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            return -1;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

// Takes back the part of a line that reached the file before a write failed: the lock keeps
// other writers out, so the end of the file less those bytes is the end of the last whole line.
void take_back(int fd, size_t written)
{
    if (written == 0)
        return;
    off_t end = lseek(fd, 0, SEEK_END);
    // When even this fails, the warning that follows is all that can be done.
    if (end >= static_cast<off_t>(written)) {
        int truncated = ftruncate(fd, end - static_cast<off_t>(written));
        (void)truncated;
    }
}

} // namespace

FILE *open_metalog_stream(const char *path)
{
    // The log is created and appended to as root in trees others may write: every link on its
    // way is followed only under the link rule, and only a regular file is taken, never waited
    // for. 0666 less the umask is the mode a new log has always had.
    unique_fd fd(open_for_appending(path, 0666, append_kinds::regular_only));
    if (!fd)
        return nullptr;
    FILE *stream = fdopen(fd.get(), "a");
    if (stream != nullptr)
        fd.release(); // the stream owns it now
    return stream;
}

log_entry make_log_entry(const char *path, const char *type, const struct timespec *times,
                         const char *link_target, const char *digest_text, off_t size)
{
    log_entry entry;
    entry.path = path;
    entry.type = type;
    entry.owner_name = settings.owner_name;
    entry.group_name = settings.group_name;
    entry.mode = settings.mode;
    entry.link_target = link_target;
    entry.size = size;
    entry.times = settings.preserve_times ? times : nullptr;
    entry.digest_name = settings.digest_name;
    entry.digest_text = digest_text;
    entry.flags_text = settings.flags_text;
    entry.tags = settings.tags;
    return entry;
}

void append_log_entry(const log_entry &entry)
{
    FILE *log = settings.metalog;
    if (log == nullptr)
        return;
    // Every line waits for the one before it from every writer that shares the log, so the lock
    // is held for the write alone: the line is composed before it is taken.
    line_buffer line = {nullptr, line_bound(entry), 0};
    line.text = static_cast<char *>(std::malloc(line.size));
    if (line.text == nullptr) {
        warn(nullptr);
        return;
    }
    compose_line(&line, entry);
    int fd = fileno(log);
    if (take_whole_file_lock(fd) != 0) {
        warn("can't lock %s", settings.metalog_path);
        metalog_failed = true;
        std::free(line.text);
        return;
    }
    size_t written;
    int failed = write_whole(fd, &line, &written) < 0 ? errno : 0;
    if (failed != 0)
        take_back(fd, written);
    if (unlock_whole_file(fd) != 0)
        warn("can't unlock %s", settings.metalog_path);
    if (failed != 0) {
        warnc(failed, "write %s", settings.metalog_path);
        metalog_failed = true;
    }
    std::free(line.text);
}
