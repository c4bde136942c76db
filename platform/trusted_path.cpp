#include "platform/trusted_path.h"

#include "platform/error_codes.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

// The state of one resolution: how many more links it may follow, and where to note the status
// of the directory that holds the last name opened (null when nobody asks).
struct walk {
    int links_left = TRUSTED_LINK_LIMIT;
    struct stat *holder = nullptr;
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
// a sticky directory with it, before it would refuse to follow. So is EPERM, with which a
// container's system call filter that does not know openat2 refuses it; an open that is truly
// not permitted is refused by the walk the same.
bool walk_may_decide(int error)
{
    return error == ELOOP || error == ENOSYS || error == EINVAL || error == E2BIG ||
           error == EACCES || error == EPERM;
}

// Root and the effective user, whose own files need no owner's consent.
bool owner_trusted(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

// The status of the directory open as dir_fd (AT_FDCWD: the current one).
int directory_status(int dir_fd, struct stat *status)
{
    return fstatat(dir_fd, "", status, AT_EMPTY_PATH);
}

// Counts one more link against the limit of a resolution; false (errno ELOOP) past it.
bool within_link_limit(walk *w)
{
    if (w->links_left-- > 0)
        return true;
    errno = ELOOP;
    return false;
}

// Reads the text of the link open as link_fd into text, as the link whose owner was examined.
// Returns its length, or -1 with errno set (ENAMETOOLONG when it fills the buffer).
ssize_t read_link_text(int link_fd, char (&text)[PATH_MAX])
{
    ssize_t length = readlinkat(link_fd, "", text, sizeof text);
    if (length >= 0 && static_cast<size_t>(length) == sizeof text) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return length;
}

// Judges the link of status link_status by the directory open as dir_fd that holds it. Returns 0
// with *verdict set, or -1 with errno set.
int judge_link_in(int dir_fd, const struct stat *link_status, link_verdict *verdict)
{
    struct stat holder;
    if (directory_status(dir_fd, &holder) != 0)
        return -1;
    *verdict = judge_link(holder.st_uid, holder.st_mode, link_status->st_uid, geteuid());
    return 0;
}

// Looks at what the link text[0, length) in dir_fd leads to through a descriptor that opens
// nothing, so that a target refused is neither created, truncated nor opened as a device. Returns
// that descriptor, with the target's status in *seen, when the target belongs to owner; none, with
// errno set (EUNTRUSTEDLINK for a file of another), when it does not or cannot be looked at.
unique_fd look_at_owned_target(uid_t owner, int dir_fd, const char *text, size_t length, int flags,
                               walk *w, struct stat *seen)
{
    unique_fd target{open_path(dir_fd, text, length, O_PATH | (flags & O_DIRECTORY), 0, w)};
    if (!target) {
        // A missing target would be created by and for the effective user, not the owner.
        if (errno == ENOENT && (flags & O_CREAT) != 0)
            errno = EUNTRUSTEDLINK;
        return target;
    }
    if (fstat(target.get(), seen) != 0)
        return unique_fd{};
    if (seen->st_uid != owner) {
        errno = EUNTRUSTEDLINK;
        return unique_fd{};
    }
    return target;
}

// Opens with flags, less O_CREAT and O_EXCL, what the link text[0, length) in dir_fd leads to,
// accepted only when it is still the file the look saw (else EUNTRUSTEDLINK), and truncates it
// then as O_TRUNC asks. Returns the descriptor, or -1 with errno set.
int open_as_seen(int dir_fd, const char *text, size_t length, int flags, const struct stat &seen,
                 walk *w)
{
    unique_fd fd{open_path(dir_fd, text, length, flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0, w)};
    if (!fd)
        return -1;
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0)
        return -1;
    // Another file under the name since the look: the rule was checked on something else.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        errno = EUNTRUSTEDLINK;
        return -1;
    }
    if ((flags & O_TRUNC) != 0 && S_ISREG(opened.st_mode) && (flags & O_ACCMODE) != O_RDONLY &&
        ftruncate(fd.get(), 0) != 0)
        return -1;
    return fd.release();
}

// Opens with flags what the link text[0, length) in dir_fd leads to, only when it belongs to
// owner: looked at first, opening nothing; then, unless the look was all that was asked (O_PATH),
// opened as asked and accepted only when it is still the file looked at.
int open_if_owned_by(uid_t owner, int dir_fd, const char *text, size_t length, int flags, walk *w)
{
    struct stat seen;
    {
        unique_fd target = look_at_owned_target(owner, dir_fd, text, length, flags, w, &seen);
        if (!target || (flags & O_PATH) != 0)
            return target.release();
    } // the look's descriptor is closed before the file is opened for what was asked
    return open_as_seen(dir_fd, text, length, flags, seen, w);
}

// Follows the link open as link_fd (O_PATH|O_NOFOLLOW, status link_status), met in dir_fd, and
// opens what it leads to with flags, as far as its verdict lets it.
int follow_link(int dir_fd, int link_fd, const struct stat *link_status, int flags, mode_t mode,
                walk *w)
{
    if (!within_link_limit(w))
        return -1;
    char text[PATH_MAX];
    ssize_t length = read_link_text(link_fd, text);
    if (length < 0)
        return -1;
    link_verdict verdict;
    if (judge_link_in(dir_fd, link_status, &verdict) != 0)
        return -1;
    size_t text_length = static_cast<size_t>(length);
    switch (verdict) {
    case link_verdict::anywhere:
        return open_path(dir_fd, text, text_length, flags, mode, w);
    case link_verdict::to_its_owners_own:
        return open_if_owned_by(link_status->st_uid, dir_fd, text, text_length, flags, w);
    case link_verdict::refused:
        break;
    }
    errno = EUNTRUSTEDLINK;
    return -1;
}

// Hands back fd, opened as the last name of a path in dir_fd, after noting the status of dir_fd
// where the walk asks for it.
int note_holder(unique_fd fd, int dir_fd, bool last, walk *w)
{
    if (!last || w->holder == nullptr || directory_status(dir_fd, w->holder) == 0)
        return fd.release();
    return -1;
}

// True when an open of a component with flags and O_NOFOLLOW that failed with error may have met
// a link: a link gives ELOOP, or ENOTDIR where a directory was asked for, or EACCES where the
// protected-links setting looks at it first.
bool failure_may_be_link(int error, int flags)
{
    return error == ELOOP || error == EACCES || (error == ENOTDIR && (flags & O_DIRECTORY) != 0);
}

// True when an open with flags and O_NOFOLLOW that succeeded may have opened a link itself:
// O_PATH|O_NOFOLLOW opens a link rather than failing on it.
bool success_may_be_link(int flags)
{
    return (flags & (O_PATH | O_DIRECTORY)) == O_PATH;
}

// The link that name in dir_fd is, opened by itself (O_PATH|O_NOFOLLOW) with its status in
// *status, after an open of name failed with error; none, with errno error, when it is no link.
unique_fd open_link_itself(int dir_fd, const char *name, int error, struct stat *status)
{
    unique_fd link{openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (link && fstat(link.get(), status) == 0 && S_ISLNK(status->st_mode))
        return link;
    errno = error;
    return unique_fd{};
}

// Opens the one component name in dir_fd with flags, never following a link there. Returns the
// file opened; or none, with *link set to the link the name holds and *status to its status, when
// it holds one that flags ask to follow (no O_NOFOLLOW); or none, errno set, on failure.
unique_fd open_unless_link(int dir_fd, const char *name, int flags, mode_t mode, unique_fd *link,
                           struct stat *status)
{
    bool follow = (flags & O_NOFOLLOW) == 0;
    unique_fd fd{openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (!fd) {
        if (follow && failure_may_be_link(errno, flags))
            *link = open_link_itself(dir_fd, name, errno, status);
        return fd;
    }
    if (!follow || !success_may_be_link(flags))
        return fd;
    if (fstat(fd.get(), status) != 0)
        return unique_fd{};
    if (!S_ISLNK(status->st_mode))
        return fd;
    *link = std::move(fd);
    return unique_fd{};
}

// Opens the one component name in dir_fd with flags, following a final link under the rule
// unless flags hold O_NOFOLLOW. The kernel is never asked to follow a link itself. last tells
// that name ends its path.
int open_component(int dir_fd, const char *name, int flags, mode_t mode, bool last, walk *w)
{
    unique_fd link;
    struct stat link_status;
    unique_fd fd = open_unless_link(dir_fd, name, flags, mode, &link, &link_status);
    if (fd)
        return note_holder(std::move(fd), dir_fd, last, w);
    if (!link)
        return -1;
    return follow_link(dir_fd, link.get(), &link_status, flags, mode, w);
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

// The flags of one component of a path opened with flags: the directories on the way are only
// searched; the last name is opened as asked, as a directory when the path ends in a slash.
int component_flags(int flags, bool last, bool ends_in_slash)
{
    if (!last)
        return O_PATH | O_DIRECTORY;
    return ends_in_slash ? flags | O_DIRECTORY : flags;
}

// Opens the components of path[0, length) (not empty, not starting with a slash) one after the
// other from the directory start with flags, every one resolved under the rule. start is the
// caller's, borrowed, unless held owns it. Each directory passed through is closed once the next
// is open.
int open_components(int start, unique_fd held, const char *path, size_t length, int flags,
                    mode_t mode, walk *w)
{
    bool ends_in_slash = path[length - 1] == '/';
    int current = start;
    size_t at = 0;
    char component[NAME_MAX + 1];
    for (;;) {
        if (next_component(path, length, &at, component) != 0)
            return -1;
        bool last = at == length;
        int step_flags = component_flags(flags, last, ends_in_slash);
        unique_fd next{open_component(current, component, step_flags, mode, last, w)};
        if (!next || last)
            return next.release();
        held = std::move(next);
        current = held.get();
    }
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
    if (path[0] != '/')
        return open_components(dir_fd, unique_fd{}, path, length, flags, mode, w);
    unique_fd root{openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!root)
        return -1;
    size_t at = 0;
    while (at < length && path[at] == '/')
        ++at;
    if (at == length) {
        unique_fd fd{openat(root.get(), ".", flags | O_CLOEXEC, mode)};
        if (!fd)
            return -1;
        return note_holder(std::move(fd), root.get(), true, w);
    }
    int start = root.get();
    return open_components(start, std::move(root), path + at, length - at, flags, mode, w);
}

// Copies path[0, length) into copy with a terminating NUL, "." for an empty path. Returns the
// length copied, or -1 with errno ENAMETOOLONG.
ssize_t copy_directory_path(const char *path, size_t length, char (&copy)[PATH_MAX])
{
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
    return static_cast<ssize_t>(length);
}

// open_directory in one system call where no link is on the way: opened for reading, or with
// O_PATH where it may not be read. Returns the descriptor, or -1 with errno set.
int open_directory_without_links(const char *path)
{
    int fd = open_without_links(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return open_without_links(AT_FDCWD, path, O_PATH | O_DIRECTORY, 0);
}

// open_directory by the component walk: the directory is reached with O_PATH, then opened for
// reading through that descriptor where it may be read.
int open_directory_by_walk(const char *path, size_t length)
{
    walk w;
    unique_fd searched{open_path(AT_FDCWD, path, length, O_PATH | O_DIRECTORY, 0, &w)};
    if (!searched)
        return -1;
    int fd = openat(searched.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        return searched.release();
    return fd;
}

// A descriptor of the directory path[0, length) ("." when empty), readable where the directory
// may be read, O_PATH where it may only be searched.
int open_directory(const char *path, size_t length)
{
    char copy[PATH_MAX];
    ssize_t copied = copy_directory_path(path, length, copy);
    if (copied < 0)
        return -1;
    int fd = open_directory_without_links(copy);
    if (fd >= 0 || !walk_may_decide(errno))
        return fd;
    return open_directory_by_walk(copy, static_cast<size_t>(copied));
}

} // namespace

link_verdict judge_link(uid_t dir_owner, mode_t dir_mode, uid_t link_owner, uid_t euid)
{
    auto trusted = [euid](uid_t owner) {
        return owner == 0 || owner == euid;
    };
    if ((dir_mode & S_IWOTH) != 0) {
        if ((dir_mode & S_ISVTX) == 0 || trusted(link_owner))
            return link_verdict::refused;
        return link_verdict::to_its_owners_own;
    }
    if (trusted(dir_owner))
        return trusted(link_owner) ? link_verdict::anywhere : link_verdict::to_its_owners_own;
    return link_owner == dir_owner ? link_verdict::to_its_owners_own : link_verdict::refused;
}

bool writable_by_root_and_self_alone(const struct stat &directory)
{
    return owner_trusted(directory.st_uid) && (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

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

int trusted_open_with_directory(const char *path, int flags, mode_t mode, struct stat *directory)
{
    // The directory part first, so that the directory of a last name that is no link is the one
    // held here; a link there is followed by the walk, which notes where it ends.
    const char *name;
    unique_fd dir{trusted_parent(path, &name)};
    if (!dir)
        return -1;
    unique_fd fd{open_without_links(dir.get(), name, flags, mode)};
    if (fd) {
        if (directory_status(dir.get(), directory) != 0)
            return -1;
        return fd.release();
    }
    if (!walk_may_decide(errno))
        return -1;
    walk w;
    w.holder = directory;
    return open_path(dir.get(), name, strlen(name), flags, mode, &w);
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
