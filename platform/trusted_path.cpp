#include "platform/trusted_path.h"

#include "platform/error_codes.h"
#include "platform/place.h"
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

// The path text a resolution has reached, kept when asked for (trusted_path_name): absolute,
// without ".", "..", doubled or trailing slashes. error is set (and the text no longer followed)
// when a name would not fit, or the working directory a relative path starts from has no name;
// an absolute link text met later starts it again.
struct reached_text {
    char text[PATH_MAX];
    size_t length = 0;
    int error = 0;
};

// The state of one resolution: how many more links it may follow, where to note the status and a
// descriptor of the directory that holds the last name opened, and the text reached (each null
// when nobody asks).
struct walk {
    int links_left = TRUSTED_LINK_LIMIT;
    struct stat *holder = nullptr;
    unique_fd *holder_fd = nullptr;
    reached_text *text = nullptr;
};

void text_at_root(reached_text *reached)
{
    if (reached == nullptr)
        return;
    reached->text[0] = '/';
    reached->text[1] = '\0';
    reached->length = 1;
    reached->error = 0;
}

void text_at_working_directory(reached_text *reached)
{
    if (getcwd(reached->text, sizeof reached->text) == nullptr) {
        reached->error = errno;
        return;
    }
    reached->length = strlen(reached->text);
    reached->error = 0;
}

// Moves the text into name, one component: "." stays, ".." takes the last name off ("/" stays
// "/", as the kernel's ".." of the root is the root).
void text_enter(reached_text *reached, const char *name)
{
    if (reached == nullptr || reached->error != 0 || strcmp(name, ".") == 0)
        return;
    size_t &length = reached->length;
    if (strcmp(name, "..") == 0) {
        while (length > 1 && reached->text[length - 1] != '/')
            --length;
        if (length > 1)
            --length;
        reached->text[length] = '\0';
        return;
    }
    size_t name_length = strlen(name);
    size_t slash = length > 1 ? 1 : 0;
    if (length + slash + name_length >= sizeof reached->text) {
        reached->error = ENAMETOOLONG;
        return;
    }
    if (slash != 0)
        reached->text[length++] = '/';
    memcpy(reached->text + length, name, name_length + 1);
    length += name_length;
}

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

// Judges the link of status link_status by its place and by the directory open as dir_fd that
// holds it. Returns 0 with *judged set, or -1 with errno set.
int judge_link_at(int dir_fd, const struct stat *link_status, link_judgement *judged)
{
    struct stat holder;
    if (directory_status(dir_fd, &holder) != 0)
        return -1;
    place where = name_place_in(dir_fd, holder, *link_status);
    *judged = judge_link_in_place(where, holder, *link_status, geteuid());
    return 0;
}

// Whose files a link that may not lead anywhere may lead to: those of account, and with places
// also whatever stands where account alone decides. refusal is the error for anything else.
struct allowed_targets {
    uid_t account;
    bool with_places;
    int refusal;
};

// True when the file of status seen, found in the directory open as found_in, is one the link may
// lead to.
bool target_allowed(const allowed_targets &allowed, const struct stat &seen,
                    const unique_fd &found_in)
{
    if (seen.st_uid == allowed.account)
        return true;
    return allowed.with_places && found_in &&
           same_place(name_place(found_in.get(), seen), account_place(allowed.account));
}

// Looks at what the link text[0, length) in dir_fd leads to through a descriptor that opens
// nothing, so that a target refused is neither created, truncated nor opened as a device. Returns
// that descriptor, with the target's status in *seen, when allowed takes the target; none, with
// errno set (allowed.refusal for a target it does not take), when it does not or cannot be looked
// at.
unique_fd look_at_allowed_target(const allowed_targets &allowed, int dir_fd, const char *text,
                                 size_t length, int flags, walk *w, struct stat *seen)
{
    // The directory the target is found in, for its place: the caller's, when it asks for it too
    // (the target is then also the last name of the caller's own resolution).
    unique_fd found_in;
    walk look = *w;
    if (look.holder_fd == nullptr)
        look.holder_fd = &found_in;
    unique_fd target{open_path(dir_fd, text, length, O_PATH | (flags & O_DIRECTORY), 0, &look)};
    w->links_left = look.links_left;
    if (!target) {
        // A missing target would be created by and for the effective user, not the owner.
        if (errno == ENOENT && (flags & O_CREAT) != 0)
            errno = allowed.refusal;
        return target;
    }
    if (fstat(target.get(), seen) != 0)
        return unique_fd{};
    if (!target_allowed(allowed, *seen, *look.holder_fd)) {
        errno = allowed.refusal;
        return unique_fd{};
    }
    return target;
}

// Opens with flags, less O_CREAT and O_EXCL, what the link text[0, length) in dir_fd leads to,
// accepted only when it is still the file the look saw (else refusal), and truncates it then as
// O_TRUNC asks. Returns the descriptor, or -1 with errno set.
int open_as_seen(int dir_fd, const char *text, size_t length, int flags, const struct stat &seen,
                 int refusal, walk *w)
{
    unique_fd fd{open_path(dir_fd, text, length, flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0, w)};
    if (!fd)
        return -1;
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0)
        return -1;
    // Another file under the name since the look: the rule was checked on something else.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        errno = refusal;
        return -1;
    }
    if ((flags & O_TRUNC) != 0 && S_ISREG(opened.st_mode) && (flags & O_ACCMODE) != O_RDONLY &&
        ftruncate(fd.get(), 0) != 0)
        return -1;
    return fd.release();
}

// Opens with flags what the link text[0, length) in dir_fd leads to, only when allowed takes it:
// looked at first, opening nothing; then, unless the look was all that was asked (O_PATH),
// opened as asked and accepted only when it is still the file looked at.
int open_if_allowed(const allowed_targets &allowed, int dir_fd, const char *text, size_t length,
                    int flags, walk *w)
{
    struct stat seen;
    {
        unique_fd target = look_at_allowed_target(allowed, dir_fd, text, length, flags, w, &seen);
        if (!target || (flags & O_PATH) != 0)
            return target.release();
    } // the look's descriptor is closed before the file is opened for what was asked
    // The look has moved the text to the target already.
    reached_text *reached = w->text;
    w->text = nullptr;
    int fd = open_as_seen(dir_fd, text, length, flags, seen, allowed.refusal, w);
    w->text = reached;
    return fd;
}

// Follows the link open as link_fd (O_PATH|O_NOFOLLOW, status link_status), met in dir_fd, and
// opens what it leads to with flags, as far as its judgement lets it.
int follow_link(int dir_fd, int link_fd, const struct stat *link_status, int flags, mode_t mode,
                walk *w)
{
    if (!within_link_limit(w))
        return -1;
    char text[PATH_MAX];
    ssize_t length = read_link_text(link_fd, text);
    if (length < 0)
        return -1;
    link_judgement judged;
    if (judge_link_at(dir_fd, link_status, &judged) != 0)
        return -1;
    size_t text_length = static_cast<size_t>(length);
    switch (judged.verdict) {
    case link_verdict::anywhere:
        return open_path(dir_fd, text, text_length, flags, mode, w);
    case link_verdict::to_its_owners_own:
        return open_if_allowed({judged.account, false, judged.refusal}, dir_fd, text, text_length,
                               flags, w);
    case link_verdict::to_its_places_account:
        return open_if_allowed({judged.account, true, judged.refusal}, dir_fd, text, text_length,
                               flags, w);
    case link_verdict::refused:
        break;
    }
    errno = judged.refusal;
    return -1;
}

// A descriptor of the directory dir_fd (AT_FDCWD: the current one) of its own, or none.
unique_fd hold_directory(int dir_fd)
{
    if (dir_fd == AT_FDCWD)
        return unique_fd{openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    return unique_fd{fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)};
}

// Hands back fd, opened as the last name of a path in dir_fd, after noting the status of dir_fd,
// and a descriptor of it, where the walk asks for them.
int note_holder(unique_fd fd, int dir_fd, bool last, walk *w)
{
    if (!last)
        return fd.release();
    if (w->holder != nullptr && directory_status(dir_fd, w->holder) != 0)
        return -1;
    if (w->holder_fd != nullptr) {
        *w->holder_fd = hold_directory(dir_fd);
        if (!*w->holder_fd)
            return -1;
    }
    return fd.release();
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
    if (fd) {
        text_enter(w->text, name);
        return note_holder(std::move(fd), dir_fd, last, w);
    }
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
    text_at_root(w->text);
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
// reading through that descriptor where it may be read. The text reached is kept in text when
// that is not null.
int open_directory_by_walk(const char *path, size_t length, reached_text *text)
{
    walk w;
    w.text = text;
    unique_fd searched{open_path(AT_FDCWD, path, length, O_PATH | O_DIRECTORY, 0, &w)};
    if (!searched)
        return -1;
    int fd = openat(searched.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        return searched.release();
    return fd;
}

// A descriptor of the directory path[0, length) ("." when empty), readable where the directory
// may be read, O_PATH where it may only be searched. With text, the walk always decides, keeping
// the text it reaches there.
int open_directory(const char *path, size_t length, reached_text *text)
{
    char copy[PATH_MAX];
    ssize_t copied = copy_directory_path(path, length, copy);
    if (copied < 0)
        return -1;
    if (text != nullptr) {
        if (copy[0] != '/')
            text_at_working_directory(text);
        return open_directory_by_walk(copy, static_cast<size_t>(copied), text);
    }
    int fd = open_directory_without_links(copy);
    if (fd >= 0 || !walk_may_decide(errno))
        return fd;
    return open_directory_by_walk(copy, static_cast<size_t>(copied), nullptr);
}

// trusted_parent, keeping the directory's text in text when that is not null.
int parent_directory(const char *path, const char **name, reached_text *text)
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
        return open_directory("/", 1, text);
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    *name = path + start;
    return open_directory(path, start, text);
}

// True when an openat2 that failed with error may work as one open after another: a kernel
// before 5.6, or a system call filter that does not know it.
bool openat2_missing(int error)
{
    return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}

// Opens the absolute path text with O_PATH, following no link on the way nor at its end.
// Returns the descriptor, or -1 with errno set (ELOOP or ENOTDIR where a link stands).
int open_following_no_link(const char *text)
{
    int fd = open_without_links(AT_FDCWD, text, O_PATH, 0);
    if (fd >= 0 || !openat2_missing(errno))
        return fd;
    size_t length = strlen(text);
    unique_fd current{openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    size_t at = 1;
    char component[NAME_MAX + 1];
    while (current && at < length) {
        if (next_component(text, length, &at, component) != 0)
            return -1;
        // O_DIRECTORY refuses a link opened by itself (ENOTDIR) where a directory must be.
        int directory = at < length ? O_DIRECTORY : 0;
        current.reset(
            openat(current.get(), component, O_PATH | O_NOFOLLOW | O_CLOEXEC | directory));
    }
    return current.release();
}

// Hands the text reached out into out, once it is shown to lead, with no link followed, to the
// file open as fd. Returns 0, or -1 with errno set (see trusted_path_name).
int hand_out_text(const reached_text &reached, int fd, std::span<char> out)
{
    if (reached.error != 0) {
        errno = reached.error;
        return -1;
    }
    struct stat by_text;
    struct stat reached_file;
    unique_fd again{open_following_no_link(reached.text)};
    if (!again || fstat(again.get(), &by_text) != 0 || fstat(fd, &reached_file) != 0 ||
        by_text.st_dev != reached_file.st_dev || by_text.st_ino != reached_file.st_ino) {
        // Something on the way was moved while the walk went through it.
        errno = EAGAIN;
        return -1;
    }
    if (reached.length >= out.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out.data(), reached.text, reached.length + 1);
    return 0;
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

link_judgement judge_link_in_place(place where, const struct stat &directory,
                                   const struct stat &link, uid_t euid)
{
    link_verdict by_owner = judge_link(directory.st_uid, directory.st_mode, link.st_uid, euid);
    if (where.kind == place_kind::held)
        return {by_owner, link.st_uid, EUNTRUSTEDLINK};
    bool trusted = link.st_uid == 0 || link.st_uid == euid;
    int refusal = trusted ? EUNTRUSTEDPLACE : EUNTRUSTEDLINK;
    if (where.kind == place_kind::one_account)
        return {link_verdict::to_its_places_account, where.account, refusal};
    // Everyone's: whoever may put a link there, only an account's link to its own files is
    // harmless, and only a sticky directory keeps others from renaming that account's link.
    if ((directory.st_mode & S_IWOTH) != 0 && by_owner == link_verdict::to_its_owners_own)
        return {by_owner, link.st_uid, EUNTRUSTEDLINK};
    return {link_verdict::refused, 0, refusal};
}

int trusted_parent(const char *path, const char **name)
{
    return parent_directory(path, name, nullptr);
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

int trusted_open_in_directory(const char *path, int flags, mode_t mode, int *directory_fd)
{
    *directory_fd = -1;
    const char *name;
    unique_fd dir{trusted_parent(path, &name)};
    if (!dir)
        return -1;
    return trusted_openat_with_holder(dir.get(), name, flags, mode, directory_fd);
}

int trusted_openat_with_holder(int dir_fd, const char *name, int flags, mode_t mode, int *holder_fd)
{
    *holder_fd = -1;
    unique_fd holder;
    unique_fd fd{open_without_links(dir_fd, name, flags, mode)};
    if (fd) {
        holder = hold_directory(dir_fd);
    } else {
        if (!walk_may_decide(errno))
            return -1;
        walk w;
        w.holder_fd = &holder;
        fd.reset(open_path(dir_fd, name, strlen(name), flags, mode, &w));
    }
    if (!fd || !holder)
        return -1;
    *holder_fd = holder.release();
    return fd.release();
}

int trusted_directory(const char *path)
{
    size_t length = strlen(path);
    if (length == 0) {
        errno = ENOENT;
        return -1;
    }
    return open_directory(path, length, nullptr);
}

int trusted_path_name(const char *path, std::span<char> text)
{
    reached_text reached;
    walk w;
    w.text = &reached;
    if (path[0] != '/')
        text_at_working_directory(&reached);
    unique_fd fd{open_path(AT_FDCWD, path, strlen(path), O_PATH, 0, &w)};
    if (!fd)
        return -1;
    return hand_out_text(reached, fd.get(), text);
}

int trusted_parent_named(const char *path, const char **name, std::span<char> dir_text,
                         int *text_error)
{
    reached_text reached;
    unique_fd fd{parent_directory(path, name, &reached)};
    if (!fd)
        return -1;
    *text_error = hand_out_text(reached, fd.get(), dir_text) == 0 ? 0 : errno;
    return fd.release();
}
