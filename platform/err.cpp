#include "platform/err.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

// vwarn reports errno; setting it to the given code first gives the same text and layout.
void warnc(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    errno = code;
    vwarn(format, args);
    va_end(args);
}

void errc(int status, int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    errno = code;
    vwarn(format, args);
    va_end(args);
    exit(status);
}
