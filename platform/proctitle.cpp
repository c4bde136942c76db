#include "platform/proctitle.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constinit char *area = nullptr; // where the original argument strings began
constinit size_t area_len = 0;  // their room, up to the end of the last contiguous one

} // namespace

int proctitle_init(int argc, char **argv)
{
    if (argc < 1 || argv[0] == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Only strings that follow one another without a gap belong to the room shown.
    char *end = argv[0];
    size_t total = 0;
    for (int i = 0; i < argc; i++) {
        size_t len = strlen(argv[i]) + 1;
        if (argv[i] == end)
            end += len;
        total += len;
    }
    char *copy = static_cast<char *>(malloc(total));
    if (copy == nullptr)
        return -1;
    area = argv[0];
    area_len = static_cast<size_t>(end - argv[0]);
    for (int i = 0; i < argc; i++) {
        size_t len = strlen(argv[i]) + 1;
        memcpy(copy, argv[i], len);
        argv[i] = copy;
        copy += len;
    }
    // err() and warn() print these; they pointed into the memory the title overwrites.
    program_invocation_name = argv[0];
    const char *slash = strrchr(argv[0], '/');
    program_invocation_short_name = slash != nullptr ? const_cast<char *>(slash + 1) : argv[0];
    return 0;
}

void setproctitle(const char *format, ...)
{
    if (area == nullptr || area_len < 2)
        return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(area, area_len, format, ap);
    va_end(ap);
    size_t used = n < 0 ? 0 : static_cast<size_t>(n) + 1;
    if (used >= area_len)
        return; // cut to the room, its last byte the terminating zero
    memset(area + used, 0, area_len - used);
    // With the room's last byte not zero, the kernel shows the room only up to the first zero
    // byte; otherwise a short title would be followed by the rest of the room as empty words.
    area[area_len - 1] = ' ';
}
