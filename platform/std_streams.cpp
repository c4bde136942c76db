#include "platform/std_streams.h"

#include "platform/keep_errno.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *NULL_DEVICE = "/dev/null";

// Opens the null device on the closed descriptor target. Lower numbers are open by then, so the
// open lands on target itself.
int fill_with_null(int target)
{
    int fd = open(NULL_DEVICE, (target == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (fd == -1)
        return -1;
    struct stat st;
    int failure = fstat(fd, &st) == -1 ? errno : S_ISCHR(st.st_mode) ? 0 : ENODEV;
    if (failure == 0 && fd != target && dup2(fd, target) == -1)
        failure = errno;
    if (failure != 0 || fd != target)
        close_keeping_errno(fd);
    errno = failure;
    return failure == 0 ? 0 : -1;
}

} // namespace

int open_closed_std_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && fill_with_null(fd) == -1)
            return -1;
    return 0;
}
