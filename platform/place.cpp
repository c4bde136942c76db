#include "platform/place.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The place of an owner: held for root and the effective user, that account's for anyone else.
place owners_place(uid_t owner, uid_t euid)
{
    return owner == 0 || owner == euid ? held_place() : account_place(owner);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// directory_place of dir_fd, whose status is current.
place place_above(int dir_fd, struct stat current)
{
    uid_t euid = geteuid();
    place where = held_place();
    // dir_fd is borrowed; each directory above it is owned here until the next one is reached.
    unique_fd level_fd;
    int fd = dir_fd;
    for (int level = 0; level < DIRECTORY_PLACE_LEVELS; ++level) {
        unique_fd parent(openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!parent || fstat(parent.get(), &above) != 0)
            return everyones_place();
        // The root (or that of a chroot) is its own parent, and nobody can rename it.
        if (same_file(above, current))
            return where;
        where = join_places(where, entry_writers(above, current, euid));
        if (where.kind == place_kind::everyone)
            return where;
        level_fd = std::move(parent);
        fd = level_fd.get();
        current = above;
    }
    return everyones_place();
}

} // namespace

place held_place()
{
    return place{};
}

place account_place(uid_t account)
{
    return place{place_kind::one_account, account};
}

place everyones_place()
{
    return place{place_kind::everyone, 0};
}

bool same_place(place a, place b)
{
    return a.kind == b.kind && (a.kind != place_kind::one_account || a.account == b.account);
}

place join_places(place a, place b)
{
    if (a.kind == place_kind::held)
        return b;
    if (b.kind == place_kind::held || same_place(a, b))
        return a;
    return everyones_place();
}

// The cases, in order:
// - a directory everyone may write and that is not sticky: anyone may rename or remove the entry;
// - one everyone may write and that is sticky: only the entry's owner and the directory's owner
//   may rename or remove it; but anyone may have made the name itself as another name of someone
//   else's file or symbolic link (a hard link), so an entry that is no directory and has more
//   than one link counts as everyone's;
// - any other directory: its owner's. Its group write bit is its owner's choice, and so is every
//   entry of an access ACL that gives write: an ACL's named users and groups get no more than its
//   mask, which is the mode's group bits, and its "other" entry is the mode's other bits, so no
//   ACL needs to be read. (An ACL a directory inherited came from the default ACL of the directory
//   above, whose owner counts already, one level up.) Another account may change its own
//   directory's mode at will, so such a directory is that account's whatever its bits say.
place entry_writers(const struct stat &directory, const struct stat &entry, uid_t euid)
{
    if ((directory.st_mode & S_IWOTH) != 0) {
        if ((directory.st_mode & S_ISVTX) == 0)
            return everyones_place();
        if (!S_ISDIR(entry.st_mode) && entry.st_nlink > 1)
            return everyones_place();
        return join_places(owners_place(entry.st_uid, euid), owners_place(directory.st_uid, euid));
    }
    return owners_place(directory.st_uid, euid);
}

place directory_place(int dir_fd)
{
    struct stat current;
    if (fstatat(dir_fd, "", &current, AT_EMPTY_PATH) != 0)
        return everyones_place();
    return place_above(dir_fd, current);
}

place name_place(int dir_fd, const struct stat &entry)
{
    struct stat directory;
    if (fstatat(dir_fd, "", &directory, AT_EMPTY_PATH) != 0)
        return everyones_place();
    return name_place_in(dir_fd, directory, entry);
}

place name_place_in(int dir_fd, const struct stat &directory, const struct stat &entry)
{
    place own = entry_writers(directory, entry, geteuid());
    if (own.kind == place_kind::everyone)
        return own;
    return join_places(place_above(dir_fd, directory), own);
}

place file_writers(const struct stat &file, uid_t euid)
{
    if ((file.st_mode & S_IWOTH) != 0)
        return everyones_place();
    return owners_place(file.st_uid, euid);
}
