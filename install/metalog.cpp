// The metadata log: one line per installed object, appended under a whole-file lock so that
// concurrent runs sharing one log never mix their lines.
#include "install/install.h"
#include "platform/append_file.h"
#include "platform/err.h"
#include "platform/keep_errno.h"
#include "platform/vis.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

constinit bool metalog_failed = false;

namespace {

// Bytes that would split a line into fields, end it, or start a comment for its readers.
constexpr char ENCODED_EXTRA[] = " \t\n\\#";

// Waits for the lock (or releases it) over the whole file, however far it grows.
int lock_whole_file(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    while (fcntl(fd, F_SETLKW, &lock) == -1)
        if (errno != EINTR)
            return -1;
    return 0;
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

void write_line(FILE *log, const char *path, const char *type, const struct timespec *times,
                const char *link_target, const char *digest_text, off_t size, char *buffer,
                size_t buffer_size)
{
    strsnvis(buffer, buffer_size, path_below_dest_dir(path), VIS_OCTAL, ENCODED_EXTRA);
    std::fprintf(log, ".%s%s type=%s", buffer[0] != 0 ? "/" : "", buffer, type);
    if (settings.owner_name != nullptr)
        std::fprintf(log, " uname=%s", settings.owner_name);
    if (settings.group_name != nullptr)
        std::fprintf(log, " gname=%s", settings.group_name);
    std::fprintf(log, " mode=%#o", static_cast<unsigned>(settings.mode));
    if (link_target != nullptr) {
        strsnvis(buffer, buffer_size, link_target, VIS_CSTYLE, ENCODED_EXTRA);
        std::fprintf(log, " link=%s", buffer);
    }
    if (type[0] == 'f')
        std::fprintf(log, " size=%lld", static_cast<long long>(size));
    if (times != nullptr && settings.preserve_times)
        std::fprintf(log, " time=%lld.%09ld", static_cast<long long>(times[1].tv_sec),
                     static_cast<long>(times[1].tv_nsec));
    if (digest_text != nullptr && settings.digest_name != nullptr)
        std::fprintf(log, " %s=%s", settings.digest_name, digest_text);
    if (settings.flags_text != nullptr)
        std::fprintf(log, " flags=%s", settings.flags_text);
    if (settings.tags != nullptr)
        std::fprintf(log, " tags=%s", settings.tags);
    std::fputc('\n', log);
}

// Flushes the line; on failure drops whatever part of it reached the file (the lock keeps other
// writers out, so the file's earlier end is still the end of the last whole line) and whatever
// is still buffered, so that no fragment is written later, unlocked, at exit.
void flush_line(FILE *log, int fd, off_t end_before)
{
    int failed = std::fflush(log) != 0 ? errno : 0;
    if (failed == 0 && std::ferror(log))
        failed = EIO;
    if (failed == 0)
        return;
    __fpurge(log);
    std::clearerr(log);
    if (end_before >= 0) {
        // When even this fails, the warning below is all that can be done.
        int truncated = ftruncate(fd, end_before);
        (void)truncated;
    }
    warnc(failed, "write %s", settings.metalog_path);
    metalog_failed = true;
}

off_t current_end(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? status.st_size : -1;
}

} // namespace

FILE *open_metalog_stream(const char *path)
{
    // The log is created and appended to as root in trees others may write: every link on its
    // way is followed only under the link rule, and only a regular file is taken, never waited
    // for. 0666 less the umask is the mode a new log has always had.
    int fd = open_for_appending(path, 0666, append_kinds::regular_only);
    if (fd == -1)
        return nullptr;
    FILE *stream = fdopen(fd, "a");
    if (stream == nullptr)
        close_keeping_errno(fd);
    return stream;
}

void append_log_entry(const char *path, const char *type, const struct timespec *times,
                      const char *link_target, const char *digest_text, off_t size)
{
    FILE *log = settings.metalog;
    if (log == nullptr)
        return;
    size_t longest =
        std::max(std::strlen(path), link_target != nullptr ? std::strlen(link_target) : 0);
    size_t buffer_size = VIS_MAX_BYTE * longest + 1;
    char *buffer = static_cast<char *>(std::malloc(buffer_size));
    if (buffer == nullptr) {
        warn(nullptr);
        return;
    }
    int fd = fileno(log);
    if (lock_whole_file(fd, F_WRLCK) != 0) {
        warn("can't lock %s", settings.metalog_path);
        std::free(buffer);
        return;
    }
    off_t end_before = current_end(fd);
    write_line(log, path, type, times, link_target, digest_text, size, buffer, buffer_size);
    flush_line(log, fd, end_before);
    if (lock_whole_file(fd, F_UNLCK) != 0)
        warn("can't unlock %s", settings.metalog_path);
    std::free(buffer);
}
