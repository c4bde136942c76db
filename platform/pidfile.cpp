#include "platform/pidfile.h"

#include "platform/error_codes.h"
#include "platform/inherited_acl.h"
#include "platform/keep_errno.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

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
    // The directory the file was found in, resolved once and kept, with the file's name in it:
    // the removal at the end goes through them, whatever the working directory is by then.
    int dir_fd;
    char *name;
    dev_t dev;
    ino_t ino;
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

// True when name in dir_fd still names the open file st describes: a holder may have removed the
// file between our open and our lock, leaving us a lock on a name nobody else can see.
bool name_is_file(int dir_fd, const char *name, const struct stat &st)
{
    struct stat now;
    return fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino;
}

// The last name is never followed, and the kernel is never asked to look at a link there: the
// machine's protected-link settings would answer for some directories and not for others. A link
// is refused as an untrusted one when it belongs to another user, which is how a planted link
// would lead the pid file into someone else's file. Sets *created when the file is made here.
int open_last_name(int dir_fd, const char *name, mode_t mode, bool *created)
{
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int fd;
    do {
        fd = openat(dir_fd, name, flags | O_CREAT | O_EXCL, mode);
        *created = fd != -1;
        if (fd != -1 || errno != EEXIST)
            return fd;
        // Not blocking on a named pipe, which is refused once looked at. A name removed in
        // between is created after all.
        fd = openat(dir_fd, name, flags | O_NONBLOCK);
    } while (fd == -1 && errno == ENOENT);
    if (fd != -1)
        return fd;
    if (errno == ELOOP) {
        struct stat st;
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
            st.st_uid != 0 && st.st_uid != geteuid())
            errno = EUNTRUSTEDLINK;
        else
            errno = ELOOP;
    }
    return -1;
}

// A file that another user could write, or that is also known under another name, must not be
// written, truncated or removed on the strength of its name in this directory.
int check_own_file(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        errno = EFTYPE;
    else if (st.st_uid != geteuid())
        errno = EPERM;
    else if (st.st_nlink != 1)
        errno = EMLINK;
    else
        return 0;
    return -1;
}

// What take_file returns when the name went away before the lock: the caller tries again.
constexpr int NAME_WENT_AWAY = -2;

// Opens, checks and locks the pid file name in dir_fd, in which new names get acls; returns the
// descriptor, NAME_WENT_AWAY, or -1 with errno set (EEXIST with *otherpid filled when another
// process holds the file). A file made here that drops what it inherited gets mode then.
int take_file(int dir_fd, const char *name, mode_t mode, new_name_acls acls, pid_t *otherpid,
              struct stat *st)
{
    bool dropping = acls == new_name_acls::dropped;
    bool created;
    unique_fd fd{
        open_last_name(dir_fd, name, dropping ? restricted_creation_mode(mode) : mode, &created)};
    if (!fd)
        return -1;
    if (created && dropping && drop_inherited_acls(fd.get(), mode) != 0)
        return -1;
    if (fstat(fd.get(), st) == -1 || check_own_file(*st) == -1)
        return -1;
    if (lock_file(fd.get()) == -1) {
        if (errno == EWOULDBLOCK) {
            pid_t pid = wait_for_holder_pid(fd.get());
            if (otherpid != nullptr)
                *otherpid = pid;
            errno = EEXIST;
        }
        return -1;
    }
    if (!name_is_file(dir_fd, name, *st))
        return NAME_WENT_AWAY;
    return fd.release();
}

} // namespace

pidfh *pidfile_open(const char *path, mode_t mode, pid_t *otherpid)
{
    const char *name;
    unique_fd dir{trusted_parent(path, &name)};
    if (!dir)
        return nullptr;
    new_name_acls acls = acls_of_new_names(dir.get());
    int taken;
    struct stat st;
    do
        taken = take_file(dir.get(), name, mode, acls, otherpid, &st);
    while (taken == NAME_WENT_AWAY);
    unique_fd fd{taken};
    if (!fd)
        return nullptr;
    // A pid left behind by an earlier holder that did not clean up must not be mistaken for ours.
    auto *handle = static_cast<pidfh *>(malloc(sizeof(pidfh)));
    char *copy = strdup(name);
    if (ftruncate(fd.get(), 0) == -1 || handle == nullptr || copy == nullptr) {
        if (handle == nullptr || copy == nullptr)
            errno = ENOMEM;
        free(handle);
        free(copy);
        return nullptr;
    }
    // The handle owns both descriptors from here until pidfile_remove.
    *handle = {fd.release(), dir.release(), copy, st.st_dev, st.st_ino};
    return handle;
}

int pidfile_write(pidfh *handle)
{
    return pidfile_write_pid(handle, getpid());
}

int pidfile_write_pid(pidfh *handle, pid_t pid)
{
    if (handle == nullptr)
        return 0;
    char text[32];
    int len = snprintf(text, sizeof text, "%d\n", static_cast<int>(pid));
    // Written over what is there and only then cut to length: a reader never finds the file
    // empty on the way, and a second write of the same pid changes no byte it could see.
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
    return ftruncate(handle->fd, len);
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
    if (name_is_file(handle->dir_fd, handle->name, st) &&
        unlinkat(handle->dir_fd, handle->name, 0) == -1)
        result = -1;
    close_keeping_errno(handle->fd);
    close_keeping_errno(handle->dir_fd);
    free(handle->name);
    free(handle);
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
