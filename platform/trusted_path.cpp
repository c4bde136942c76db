#include "platform/trusted_path.h"

#include "platform/error_codes.h"
#include "platform/keep_errno.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The state of one resolution: how many more links it may follow.
struct walk {
    int links_left = TRUSTED_LINK_LIMIT;
};

int open_path(int dir_fd, const char *path, size_t length, int flags, mode_t mode, walk *w);

// The common case in one system call: the kernel resolves the whole path and refuses every
// symbolic link on the way (ELOOP), which sends the caller to the component walk.
int open_without_links(int dir_fd, const char *path, int flags, mode_t mode)
{
    struct open_how how {};
    how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
    bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

// True when a failure of open_without_links may be a link the rule allows, or a kernel or flag
// combination it does not take, so that the component walk must decide. EACCES is among them:
// with the protected-links setting on, an open that may create answers a link of another user in
// a sticky directory with it, before it would refuse to follow.
bool walk_may_decide(int error)
{
    return error == ELOOP || error == ENOSYS || error == EINVAL || error == E2BIG ||
           error == EACCES;
}

// Whether the link's owner lets it lead anywhere; any other owner must own what it leads to.
bool owner_trusted(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

// Follows the link open as link_fd (O_PATH|O_NOFOLLOW, status link_status), met in dir_fd, and
// opens what it leads to with flags. Its text is read through link_fd, so it is the text of the
// link whose owner was examined.
int follow_link(int dir_fd, int link_fd, const struct stat *link_status, int flags, mode_t mode,
                walk *w)
{
    if (w->links_left-- == 0) {
        errno = ELOOP;
        return -1;
    }
    char text[PATH_MAX];
    ssize_t length = readlinkat(link_fd, "", text, sizeof text);
    if (length < 0)
        return -1;
    if (static_cast<size_t>(length) == sizeof text) {
        errno = ENAMETOOLONG;
        return -1;
    }
    size_t text_length = static_cast<size_t>(length);
    if (owner_trusted(link_status->st_uid))
        return open_path(dir_fd, text, text_length, flags, mode, w);

    // Looked at first through a descriptor that opens nothing, so a refused target is neither
    // created, truncated nor opened as a device.
    int target = open_path(dir_fd, text, text_length, O_PATH | (flags & O_DIRECTORY), 0, w);
    if (target < 0) {
        if (errno == ENOENT && (flags & O_CREAT) != 0)
            errno = EUNTRUSTEDLINK;
        return -1;
    }
    struct stat seen;
    if (fstat(target, &seen) != 0) {
        close_keeping_errno(target);
        return -1;
    }
    if (seen.st_uid != link_status->st_uid) {
        close(target);
        errno = EUNTRUSTEDLINK;
        return -1;
    }
    if ((flags & O_PATH) != 0)
        return target;
    close(target);

    int fd = open_path(dir_fd, text, text_length, flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0, w);
    if (fd < 0)
        return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    // Another file under the name since the look: the rule was checked on something else.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        close(fd);
        errno = EUNTRUSTEDLINK;
        return -1;
    }
    if ((flags & O_TRUNC) != 0 && S_ISREG(opened.st_mode) && (flags & O_ACCMODE) != O_RDONLY &&
        ftruncate(fd, 0) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

// Opens the one component name in dir_fd with flags, following a final link under the rule
// unless flags hold O_NOFOLLOW. The kernel is never asked to follow a link itself.
int open_component(int dir_fd, const char *name, int flags, mode_t mode, walk *w)
{
    bool no_follow = (flags & O_NOFOLLOW) != 0;
    int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int link_fd = -1;
    struct stat status;
    if (fd >= 0) {
        // O_PATH|O_NOFOLLOW opens a link itself rather than failing on it.
        if ((flags & (O_PATH | O_DIRECTORY)) != O_PATH || no_follow)
            return fd;
        if (fstat(fd, &status) != 0) {
            close_keeping_errno(fd);
            return -1;
        }
        if (!S_ISLNK(status.st_mode))
            return fd;
        link_fd = fd;
    } else {
        // A link gives ELOOP, or ENOTDIR where a directory was asked for, or EACCES where the
        // protected-links setting looks at it first.
        int error = errno;
        if (no_follow || (error != ELOOP && error != EACCES &&
                          !(error == ENOTDIR && (flags & O_DIRECTORY) != 0)))
            return -1;
        link_fd = openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (link_fd < 0 || fstat(link_fd, &status) != 0 || !S_ISLNK(status.st_mode)) {
            if (link_fd >= 0)
                close(link_fd);
            errno = error;
            return -1;
        }
    }
    int result = follow_link(dir_fd, link_fd, &status, flags, mode, w);
    close_keeping_errno(link_fd);
    return result;
}

// Copies the component at path[*at] (at most NAME_MAX bytes) into component and moves *at past
// it and the slashes after it. Returns 0, or -1 with errno ENAMETOOLONG.
int next_component(const char *path, size_t length, size_t *at, char (&component)[NAME_MAX + 1])
{
    size_t start = *at;
    size_t end = start;
    while (end < length && path[end] != '/')
        ++end;
    if (end - start > NAME_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(component, path + start, end - start);
    component[end - start] = '\0';
    while (end < length && path[end] == '/')
        ++end;
    *at = end;
    return 0;
}

// Opens path[0, length) relative to dir_fd ("/" when it is absolute) with flags, every component
// resolved under the rule. Trailing slashes ask for a directory; the kernel would follow a final
// link for them, so they are never handed to it.
int open_path(int dir_fd, const char *path, size_t length, int flags, mode_t mode, walk *w)
{
    if (length == 0) {
        errno = ENOENT;
        return -1;
    }
    size_t at = 0;
    int current = dir_fd;
    if (path[0] == '/') {
        current = openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (current < 0)
            return -1;
        while (at < length && path[at] == '/')
            ++at;
        if (at == length) {
            int fd = openat(current, ".", flags | O_CLOEXEC, mode);
            close_keeping_errno(current);
            return fd;
        }
    }
    char component[NAME_MAX + 1];
    for (;;) {
        if (next_component(path, length, &at, component) != 0)
            break;
        bool last = at == length;
        int step_flags = !last                     ? O_PATH | O_DIRECTORY
                         : path[length - 1] == '/' ? flags | O_DIRECTORY
                                                   : flags;
        int next = open_component(current, component, step_flags, mode, w);
        if (current != dir_fd)
            close_keeping_errno(current);
        if (next < 0 || last)
            return next;
        current = next;
    }
    if (current != dir_fd)
        close_keeping_errno(current);
    return -1;
}

// A descriptor of the directory path[0, length) ("." when empty), readable where the directory
// may be read, O_PATH where it may only be searched.
int open_directory(const char *path, size_t length)
{
    char copy[PATH_MAX];
    if (length >= sizeof copy) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (length == 0) {
        copy[0] = '.';
        length = 1;
    } else {
        memcpy(copy, path, length);
    }
    copy[length] = '\0';

    int fd = open_without_links(AT_FDCWD, copy, O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0)
        return fd;
    if (errno == EACCES) {
        fd = open_without_links(AT_FDCWD, copy, O_PATH | O_DIRECTORY, 0);
        if (fd >= 0 || !walk_may_decide(errno))
            return fd;
    } else if (!walk_may_decide(errno)) {
        return -1;
    }

    walk w;
    int searched = open_path(AT_FDCWD, copy, length, O_PATH | O_DIRECTORY, 0, &w);
    if (searched < 0)
        return -1;
    fd = openat(searched, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        return searched;
    close_keeping_errno(searched);
    return fd;
}

} // namespace

int trusted_parent(const char *path, const char **name)
{
    size_t end = strlen(path);
    if (end == 0) {
        errno = ENOENT;
        return -1;
    }
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0) {
        *name = ".";
        return open_directory("/", 1);
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    *name = path + start;
    return open_directory(path, start);
}

int trusted_openat(int dir_fd, const char *name, int flags, mode_t mode)
{
    int fd = open_without_links(dir_fd, name, flags, mode);
    if (fd >= 0 || !walk_may_decide(errno))
        return fd;
    walk w;
    return open_path(dir_fd, name, strlen(name), flags, mode, &w);
}

int trusted_open(const char *path, int flags, mode_t mode)
{
    return trusted_openat(AT_FDCWD, path, flags, mode);
}

int trusted_directory(const char *path)
{
    size_t length = strlen(path);
    if (length == 0) {
        errno = ENOENT;
        return -1;
    }
    return open_directory(path, length);
}
