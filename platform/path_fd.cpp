#include "platform/path_fd.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The system call that takes AT_EMPTY_PATH for a mode change (Linux 6.6); older headers lack it.
#ifndef SYS_fchmodat2
constexpr long SYS_fchmodat2 = 452;
#endif

} // namespace

int fd_change_owner(int fd, uid_t uid, gid_t gid)
{
    return fchownat(fd, "", uid, gid, AT_EMPTY_PATH);
}

int fd_change_mode(int fd, mode_t mode)
{
    if (fchmod(fd, mode) == 0)
        return 0;
    // An O_PATH descriptor is refused with EBADF by fchmod itself.
    if (errno != EBADF)
        return -1;
    if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0)
        return 0;
    // Before 6.6 there is no such call; a container's system call filter that does not know it
    // refuses it with EPERM instead. Either way a change that is truly not permitted is refused
    // the same by the ways below.
    if (errno != ENOSYS && errno != EPERM)
        return -1;
    // A directory can be opened again through its own "." without any name, and changed through
    // that descriptor; this needs no /proc, which a chroot may lack.
    if (unique_fd opened{openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)})
        return fchmod(opened.get(), mode);
    // Any other file, or a directory that cannot be read: the descriptor's own entry in /proc,
    // which the kernel resolves to the open file, not through any name.
    fd_proc_name name;
    return chmod(proc_name_of_fd(fd, name), mode);
}

const char *proc_name_of_fd(int fd, fd_proc_name &name)
{
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return name;
}
