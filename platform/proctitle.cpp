#include "platform/proctitle.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char **environ;

namespace {

constinit char *area = nullptr;  // where the original strings began
constinit size_t area_len = 0;   // room up to the end of the last contiguous environment string
constinit size_t args_len = 0;   // the part of it that held the argument strings

// Extends `end` over the strings of `vec` that follow it without a gap; returns the new end.
char *contiguous_end(char **vec, int count, char *end) {
    for (int i = 0; i < count && vec[i] == end; i++)
        end += strlen(vec[i]) + 1;
    return end;
}

int count_strings(char **vec) {
    int n = 0;
    while (vec && vec[n])
        n++;
    return n;
}

// Copies every string of `vec` into one new block and points `out` at the copies.
int copy_strings(char **vec, int count, char **out) {
    size_t total = 0;
    for (int i = 0; i < count; i++)
        total += strlen(vec[i]) + 1;
    char *block = static_cast<char *>(malloc(total ? total : 1));
    if (!block)
        return -1;
    for (int i = 0; i < count; i++) {
        size_t len = strlen(vec[i]) + 1;
        memcpy(block, vec[i], len);
        out[i] = block;
        block += len;
    }
    out[count] = nullptr;
    return 0;
}

} // namespace

int proctitle_init(int argc, char **argv) {
    if (argc < 1 || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    char *start = argv[0];
    char *args_end = contiguous_end(argv, argc, start);
    int envc = count_strings(environ);
    char *env_end = contiguous_end(environ, envc, args_end);

    char **new_env = static_cast<char **>(malloc(sizeof(char *) * (static_cast<size_t>(envc) + 1)));
    char **new_args = static_cast<char **>(malloc(sizeof(char *) * (static_cast<size_t>(argc) + 1)));
    if (!new_env || !new_args || copy_strings(environ, envc, new_env) < 0 ||
        copy_strings(argv, argc, new_args) < 0) {
        free(new_env); // a copied block, if any, is a small leak on a path that never repeats
        free(new_args);
        errno = ENOMEM;
        return -1;
    }
    environ = new_env;
    for (int i = 0; i < argc; i++)
        argv[i] = new_args[i];
    free(new_args);
    // err() and warn() print these; they pointed into the memory the title will overwrite.
    program_invocation_name = argv[0];
    const char *slash = strrchr(argv[0], '/');
    program_invocation_short_name = slash ? const_cast<char *>(slash + 1) : argv[0];

    area = start;
    area_len = static_cast<size_t>(env_end - start);
    args_len = static_cast<size_t>(args_end - start);
    return 0;
}

void setproctitle(const char *format, ...) {
    if (!area || area_len < 2)
        return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(area, area_len, format, ap);
    va_end(ap);
    size_t used = n < 0 ? 0 : static_cast<size_t>(n) + 1;
    if (used > area_len)
        used = area_len;
    memset(area + used, 0, area_len - used);
    // When the last byte of the argument memory is not zero, the kernel shows the memory from its
    // start up to the first zero byte, reaching into the environment's part when the title needs
    // it; without this a short title would be followed by the rest of the area as empty arguments.
    if (used < args_len)
        area[args_len - 1] = ' ';
}
