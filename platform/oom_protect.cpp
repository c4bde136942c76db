/*
 * Reads and writes the process's out-of-memory adjustment as decimal text, keeping the first value
 * read so that it can be written back later. A forked child inherits that value with the parent's
 * memory.
 */
#include "platform/oom_protect.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *ADJ_PATH = "/proc/self/oom_score_adj";
constinit int original_adjustment = 0;
constinit bool original_known = false;

int read_adjustment(int *value)
{
    unique_fd fd{open(ADJ_PATH, O_RDONLY | O_CLOEXEC)};
    if (!fd)
        return -1;
    char text[16];
    ssize_t n = read(fd.get(), text, sizeof text - 1);
    if (n <= 0) {
        // An end of file sets no errno, so one is supplied for the caller.
        if (n == 0)
            errno = EIO;
        return -1;
    }
    text[n] = '\0';
    *value = static_cast<int>(strtol(text, nullptr, 10));
    return 0;
}

int write_adjustment(int value)
{
    unique_fd fd{open(ADJ_PATH, O_WRONLY | O_CLOEXEC)};
    if (!fd)
        return -1;
    char text[16];
    int len = snprintf(text, sizeof text, "%d\n", value);
    ssize_t n = write(fd.get(), text, static_cast<size_t>(len));
    return n == len ? 0 : -1;
}

} // namespace

int oom_protect_self()
{
    // Read only once: after a successful call the file holds -1000, and reading it again would
    // lose the original. A failed read leaves the flag false, so the next call tries again.
    if (!original_known) {
        if (read_adjustment(&original_adjustment) < 0)
            return -1;
        original_known = true;
    }
    return write_adjustment(-1000);
}

int oom_restore_adjustment()
{
    if (!original_known)
        return 0;
    return write_adjustment(original_adjustment);
}
