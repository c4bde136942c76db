#include "platform/inherited_acl.h"

#include "platform/acl.h"
#include "platform/place.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 1 when the directory open as dir_fd has a default ACL, 0 when it has none, -1 when that cannot
// be told. A descriptor that takes no attribute call (O_PATH, AT_FDCWD) is opened again for
// reading through the directory's own "." (AT_FDCWD, no descriptor, is answered EBADF as well).
int directory_has_default_acl(int dir_fd)
{
    int result = has_default_acl(dir_fd);
    if (result >= 0 || errno != EBADF)
        return result;
    unique_fd readable(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable ? has_default_acl(readable.get()) : -1;
}

// The process's file-creation mask, which has no call that only reads it.
mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

new_name_acls acls_of_new_names(int dir_fd)
{
    struct stat directory;
    if (fstatat(dir_fd, "", &directory, AT_EMPTY_PATH) != 0)
        return new_name_acls::dropped;
    // Only a directory's owner (and root) can give it a default ACL.
    bool trusted_owner = directory.st_uid == 0 || directory.st_uid == geteuid();
    if (trusted_owner && directory_has_default_acl(dir_fd) == 0)
        return new_name_acls::none;
    // A new entry of the effective user with a single name: whoever can change what stands there
    // is whoever can change the directory's entries and the directories above it.
    struct stat entry {};
    entry.st_uid = geteuid();
    entry.st_mode = S_IFREG;
    entry.st_nlink = 1;
    return name_place(dir_fd, entry).kind == place_kind::held ? new_name_acls::inherited
                                                              : new_name_acls::dropped;
}

mode_t restricted_creation_mode(mode_t mode)
{
    return mode & S_IRWXU;
}

int set_created_mode(int fd, mode_t mode)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return -1;
    // With a default ACL the kernel leaves the umask out; without one it takes it off.
    mode_t wanted = mode & ~current_umask() & 07777;
    if ((status.st_mode & 07777) == wanted)
        return 0;
    return fchmod(fd, wanted);
}

int drop_inherited_acls(int fd, mode_t mode)
{
    if (remove_acls(fd) != 0)
        return -1;
    return set_created_mode(fd, mode);
}
