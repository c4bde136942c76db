// Clean-up steps that keep errno as it was, for the undoing a failed operation does before it
// returns -1 or its caller reports: the report must name the first failure, not the clean-up's.
#pragma once

#include <cerrno>

// Runs step, a clean-up whose own failure goes unreported; errno is left as it was. For the
// steps the functions below do not name, such as keeping_errno([&] { pidfile_remove(handle); }).
template <typename Step>
void keeping_errno(Step step)
{
    int saved = errno;
    step();
    errno = saved;
}

// Closes fd; errno is left as it was.
void close_keeping_errno(int fd);

// Removes name in dir_fd as unlinkat does with flags (AT_REMOVEDIR for a directory); errno is
// left as it was.
void unlinkat_keeping_errno(int dir_fd, const char *name, int flags);

// Removes path as unlink does; errno is left as it was.
void unlink_keeping_errno(const char *path);
