#include "platform/pidfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct pidfh {
    int fd;
    dev_t dev;
    ino_t ino;
    char *path;
};

namespace {

// How long a holder that has locked the file but not yet written its pid is waited for.
constexpr int HOLDER_WAIT_STEPS = 50;
constexpr long HOLDER_WAIT_STEP_NS = 10 * 1000 * 1000;

// Reads a pid written as decimal digits and a newline; -1 when the file holds none (yet).
pid_t read_pid(int fd)
{
    char text[32];
    ssize_t n;
    do
        n = pread(fd, text, sizeof text - 1, 0);
    while (n == -1 && errno == EINTR);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    char *end;
    long pid = strtol(text, &end, 10);
    if (end == text || *end != '\n' || pid <= 0 || pid > INT_MAX)
        return -1;
    return static_cast<pid_t>(pid);
}

// The holder's pid; gives a holder that is between locking and writing a moment to write.
pid_t wait_for_holder_pid(int fd)
{
    for (int step = 0;; step++) {
        pid_t pid = read_pid(fd);
        if (pid != -1 || step == HOLDER_WAIT_STEPS)
            return pid;
        timespec pause = {0, HOLDER_WAIT_STEP_NS};
        nanosleep(&pause, nullptr);
    }
}

int lock_file(int fd)
{
    int r;
    do
        r = flock(fd, LOCK_EX | LOCK_NB);
    while (r == -1 && errno == EINTR);
    return r;
}

// True when path still names the open file st describes: a holder may have removed the file
// between our open and our lock, leaving us a lock on a name nobody else can see.
bool path_names_file(const char *path, const struct stat &st)
{
    struct stat now;
    return stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The name the file is removed by at the end: the process may have changed its working
// directory since (daemon(3) with nochdir 0), so a relative path is anchored here and now.
char *absolute_path(const char *path)
{
    if (path[0] == '/')
        return strdup(path);
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        return nullptr;
    size_t len = strlen(cwd) + 1 + strlen(path) + 1;
    auto *full = static_cast<char *>(malloc(len));
    if (full != nullptr)
        snprintf(full, len, "%s/%s", cwd, path);
    free(cwd);
    return full;
}

void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

} // namespace

pidfh *pidfile_open(const char *path, mode_t mode, pid_t *otherpid)
{
    for (;;) {
        int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, mode);
        if (fd == -1)
            return nullptr;
        if (lock_file(fd) == -1) {
            if (errno == EWOULDBLOCK) {
                pid_t pid = wait_for_holder_pid(fd);
                if (otherpid != nullptr)
                    *otherpid = pid;
                errno = EEXIST;
            }
            close_keeping_errno(fd);
            return nullptr;
        }
        struct stat st;
        if (fstat(fd, &st) == -1) {
            close_keeping_errno(fd);
            return nullptr;
        }
        if (!path_names_file(path, st)) {
            close(fd);
            continue;
        }
        // A pid left behind by an earlier holder that did not clean up must not be mistaken
        // for ours.
        if (ftruncate(fd, 0) == -1) {
            close_keeping_errno(fd);
            return nullptr;
        }
        auto *handle = static_cast<pidfh *>(malloc(sizeof(pidfh)));
        char *copy = absolute_path(path);
        if (handle == nullptr || copy == nullptr) {
            free(handle);
            free(copy);
            close(fd);
            errno = ENOMEM;
            return nullptr;
        }
        *handle = {fd, st.st_dev, st.st_ino, copy};
        return handle;
    }
}

int pidfile_write(pidfh *handle)
{
    if (handle == nullptr)
        return 0;
    char text[32];
    int len = snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(handle->fd, 0) == -1)
        return -1;
    ssize_t n;
    do
        n = pwrite(handle->fd, text, static_cast<size_t>(len), 0);
    while (n == -1 && errno == EINTR);
    if (n == -1)
        return -1;
    if (n != len) {
        errno = ENOSPC;
        return -1;
    }
    return 0;
}

int pidfile_remove(pidfh *handle)
{
    if (handle == nullptr)
        return 0;
    int result = 0;
    struct stat st = {};
    st.st_dev = handle->dev;
    st.st_ino = handle->ino;
    // Unlinked while still locked, so no other process can take the name in between; a name
    // that now belongs to another file is left alone.
    if (path_names_file(handle->path, st) && unlink(handle->path) == -1)
        result = -1;
    int saved = errno;
    close(handle->fd);
    free(handle->path);
    free(handle);
    errno = saved;
    return result;
}

int pidfile_fileno(const pidfh *handle)
{
    if (handle == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return handle->fd;
}
