// Names composed into path buffers whole or not at all.
#include "install/path_buffer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

int format_path(path_buffer &buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof buffer)
        return 0;
    buffer[0] = '\0';
    errno = ENAMETOOLONG;
    return -1;
}
