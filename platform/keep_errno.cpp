#include "platform/keep_errno.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

void unlinkat_keeping_errno(int dir_fd, const char *name, int flags)
{
    int saved = errno;
    unlinkat(dir_fd, name, flags);
    errno = saved;
}

void unlink_keeping_errno(const char *path)
{
    unlinkat_keeping_errno(AT_FDCWD, path, 0);
}
