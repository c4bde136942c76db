#include "platform/file_flags.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The kernel's own code for "no such ioctl"; it should never reach user space, but some drivers
// and file systems let it through.
constexpr int ENOIOCTLCMD_CODE = 515;

// Linux inode flags that the facility owns; every other bit of a file's inode flags is kept.
constexpr int MAPPED_LINUX_FLAGS = FS_NODUMP_FL | FS_IMMUTABLE_FL | FS_APPEND_FL;

int linux_flags_of(unsigned long flags)
{
    int linux_flags = 0;
    if (flags & UF_NODUMP)
        linux_flags |= FS_NODUMP_FL;
    if (flags & (UF_IMMUTABLE | SF_IMMUTABLE))
        linux_flags |= FS_IMMUTABLE_FL;
    if (flags & (UF_APPEND | SF_APPEND))
        linux_flags |= FS_APPEND_FL;
    return linux_flags;
}

unsigned long flags_of_attributes(uint64_t attributes)
{
    unsigned long flags = 0;
    if (attributes & STATX_ATTR_NODUMP)
        flags |= UF_NODUMP;
    if (attributes & STATX_ATTR_IMMUTABLE)
        flags |= SF_IMMUTABLE;
    if (attributes & STATX_ATTR_APPEND)
        flags |= SF_APPEND;
    return flags;
}

// One statx for both the status and the flags word: the installer looks at every source and
// every new file for both, thousands of times in a run.
int statx_status_flags(int dirfd, const char *path, int at_flags, struct stat *st,
                       unsigned long *flags)
{
    struct statx status;
    if (statx(dirfd, path, at_flags, STATX_BASIC_STATS, &status) == -1)
        return -1;
    *st = {};
    st->st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
    st->st_ino = status.stx_ino;
    st->st_mode = status.stx_mode;
    st->st_nlink = status.stx_nlink;
    st->st_uid = status.stx_uid;
    st->st_gid = status.stx_gid;
    st->st_rdev = makedev(status.stx_rdev_major, status.stx_rdev_minor);
    st->st_size = static_cast<off_t>(status.stx_size);
    st->st_blksize = static_cast<blksize_t>(status.stx_blksize);
    st->st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
    st->st_atim = {status.stx_atime.tv_sec, status.stx_atime.tv_nsec};
    st->st_mtim = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
    st->st_ctim = {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
    // A file system reports only the attributes it supports; the mask keeps stray bits out.
    *flags = flags_of_attributes(status.stx_attributes & status.stx_attributes_mask);
    return 0;
}

int statx_flags(int dirfd, const char *path, int at_flags, unsigned long *flags)
{
    struct stat unused;
    return statx_status_flags(dirfd, path, at_flags, &unused, flags);
}

// Inode-flag ioctls on anything else would reach a device driver, which may read the request
// number as one of its own.
bool keeps_flags(mode_t mode)
{
    return S_ISREG(mode) || S_ISDIR(mode);
}

// File systems without inode flags answer the ioctls with "no such ioctl" in one form or another.
int not_supported_errno(int code)
{
    if (code == ENOTTY || code == ENOIOCTLCMD_CODE || code == ENOSYS)
        return EOPNOTSUPP;
    return code;
}

} // namespace

int path_file_flags(const char *path, bool follow, unsigned long *flags)
{
    return statx_flags(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, flags);
}

int fd_file_flags(int fd, unsigned long *flags)
{
    return statx_flags(fd, "", AT_EMPTY_PATH, flags);
}

int path_status_flags(const char *path, struct stat *st, unsigned long *flags)
{
    return statx_status_flags(AT_FDCWD, path, 0, st, flags);
}

int fd_status_flags(int fd, struct stat *st, unsigned long *flags)
{
    return statx_status_flags(fd, "", AT_EMPTY_PATH, st, flags);
}

int fchflags(int fd, unsigned long flags)
{
    struct stat status;
    if (fstat(fd, &status) == -1)
        return -1;
    if (!keeps_flags(status.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // The ioctls pass an int, whatever their declared argument type says.
    int old_flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &old_flags) == -1) {
        errno = not_supported_errno(errno);
        return -1;
    }
    int new_flags = (old_flags & ~MAPPED_LINUX_FLAGS) | linux_flags_of(flags);
    if (new_flags == old_flags)
        return 0;
    if (ioctl(fd, FS_IOC_SETFLAGS, &new_flags) == -1) {
        errno = not_supported_errno(errno);
        return -1;
    }
    return 0;
}

int chflags(const char *path, unsigned long flags)
{
    // Checking the type before opening keeps a device node from being opened at all; fchflags
    // checks the opened file again in case the name changed in between.
    struct stat status;
    if (lstat(path, &status) == -1)
        return -1;
    if (S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!keeps_flags(status.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    unique_fd fd{open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)};
    if (!fd)
        return -1;
    return fchflags(fd.get(), flags);
}

namespace {

struct flag_name {
    std::string_view name;
    unsigned long bit;
    bool clears; // the name itself means "clear this bit"
};

constexpr flag_name FLAG_NAMES[] = {
    {"nodump", UF_NODUMP, false},        {"dump", UF_NODUMP, true},
    {"uchg", UF_IMMUTABLE, false},       {"uchange", UF_IMMUTABLE, false},
    {"uimmutable", UF_IMMUTABLE, false}, {"uappnd", UF_APPEND, false},
    {"uappend", UF_APPEND, false},       {"schg", SF_IMMUTABLE, false},
    {"schange", SF_IMMUTABLE, false},    {"simmutable", SF_IMMUTABLE, false},
    {"sappnd", SF_APPEND, false},        {"sappend", SF_APPEND, false},
};

const flag_name *find_flag(std::string_view word)
{
    for (const flag_name &entry : FLAG_NAMES)
        if (entry.name == word)
            return &entry;
    return nullptr;
}

// Applies one flag word; false when it names no flag.
bool apply_flag_word(std::string_view word, unsigned long *set, unsigned long *clear)
{
    bool clears = false;
    const flag_name *entry = find_flag(word);
    if (entry == nullptr && word.starts_with("no")) {
        entry = find_flag(word.substr(2));
        clears = true;
    }
    if (entry == nullptr)
        return false;
    if (entry->clears)
        clears = !clears;
    if (clears) {
        *set &= ~entry->bit;
        *clear |= entry->bit;
    } else {
        *set |= entry->bit;
        *clear &= ~entry->bit;
    }
    return true;
}

} // namespace

int strtofflags(char **text, unsigned long *set, unsigned long *clear)
{
    unsigned long unused_clear = 0;
    if (clear == nullptr)
        clear = &unused_clear;
    *set = 0;
    *clear = 0;
    char *word = *text;
    for (;;) {
        char *comma = strchr(word, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - word) : strlen(word);
        if (length != 0 && !apply_flag_word(std::string_view(word, length), set, clear)) {
            // The caller names the offending word and ends, so cutting the text there is harmless.
            if (comma != nullptr)
                *comma = '\0';
            *text = word;
            return 1;
        }
        if (comma == nullptr)
            return 0;
        word = comma + 1;
    }
}
