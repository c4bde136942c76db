/*
 * Runs close and unlinkat inside keeping_errno, discarding their results.
 */
#include "platform/keep_errno.h"

#include <fcntl.h>
#include <unistd.h>

void close_keeping_errno(int fd)
{
    keeping_errno([fd] { close(fd); });
}

void unlinkat_keeping_errno(int dir_fd, const char *name, int flags)
{
    keeping_errno([=] { unlinkat(dir_fd, name, flags); });
}

void unlink_keeping_errno(const char *path)
{
    // AT_FDCWD with flags 0 makes unlinkat behave as unlink.
    unlinkat_keeping_errno(AT_FDCWD, path, 0);
}
