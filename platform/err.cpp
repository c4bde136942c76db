#include "platform/err.h"

#include "platform/errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// These definitions take the place of the C library's err family for both programs: the same
// names, arguments and layout ("prog: message: text", "prog: message"), with error_text for the
// text, and the whole line formatted first and written at once, so that reports of concurrent
// runs sharing a standard error never interleave within a line.

const char *error_text(int code)
{
    if (code == EUNTRUSTEDLINK)
        return "Symbolic link not followed: its owner is not trusted";
    return strerror(code);
}

namespace {

// Formats "prog: ", the message when there is one, ": text" when with_code is set, and a newline,
// cutting the message rather than the line's end when it does not fit.
void report(bool with_code, int code, const char *format, va_list args)
{
    char line[4096];
    const size_t room = sizeof line - 1;
    size_t length = 0;
    auto add = [&](int n) {
        if (n > 0)
            length += static_cast<size_t>(n);
        if (length > room)
            length = room;
    };
    add(snprintf(line, room, "%s: ", program_invocation_short_name));
    if (format != nullptr)
        add(vsnprintf(line + length, room - length, format, args));
    if (with_code)
        add(snprintf(line + length, room - length, "%s%s", format != nullptr ? ": " : "",
                     error_text(code)));
    line[length++] = '\n';
    for (size_t written = 0; written < length;) {
        ssize_t n = write(STDERR_FILENO, line + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
}

} // namespace

void vwarn(const char *format, va_list args)
{
    int code = errno;
    report(true, code, format, args);
    errno = code;
}

void vwarnx(const char *format, va_list args)
{
    int code = errno;
    report(false, 0, format, args);
    errno = code;
}

void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vwarn(format, args);
    va_end(args);
}

void warnx(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vwarnx(format, args);
    va_end(args);
}

void warnc(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int saved = errno;
    report(true, code, format, args);
    errno = saved;
    va_end(args);
}

void verr(int status, const char *format, va_list args)
{
    report(true, errno, format, args);
    exit(status);
}

void verrx(int status, const char *format, va_list args)
{
    report(false, 0, format, args);
    exit(status);
}

void err(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    verr(status, format, args);
}

void errx(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    verrx(status, format, args);
}

void errc(int status, int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report(true, code, format, args);
    exit(status);
}
