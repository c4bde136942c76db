#include "platform/err.h"

#include "platform/error_codes.h"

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
    switch (code) {
    case EUNTRUSTEDLINK:
        return "Symbolic link not followed: its owner is not trusted";
    case EUNTRUSTEDPLACE:
        return "Symbolic link not followed: another account decides where it leads";
    case EUNSAFEPROGRAM:
        return "Not run: other accounts can replace it";
    case EPLANTEDFILE:
        return "Not used: another account's file in a directory others can write";
    case ELOCKWAIT:
        return "Still locked by another process after the longest wait";
    case ESWAPPED:
        return "Not the file examined: its name was changed meanwhile";
    case ECHANGED:
        return "Changed while it was being copied";
    default:
        break;
    }
    return strerror(code);
}

namespace {

// Writes all of text to fd, retrying short writes.
void write_all(int fd, const char *text, size_t length)
{
    for (size_t written = 0; written < length;) {
        ssize_t n = write(fd, text + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

// Formats "prog: ", the message when there is one, ": text" when with_code is set, and a newline
// into buffer, and returns the length the whole line needs (which may exceed size).
size_t format_line(char *buffer, size_t size, bool with_code, int code, const char *format,
                   va_list args)
{
    size_t length = 0;
    auto add = [&](int n) {
        length += n > 0 ? static_cast<size_t>(n) : 0;
    };
    auto rest = [&] {
        return length < size ? size - length : 0;
    };
    auto at = [&] {
        return length < size ? buffer + length : nullptr;
    };
    add(snprintf(at(), rest(), "%s: ", program_invocation_short_name));
    if (format != nullptr)
        add(vsnprintf(at(), rest(), format, args));
    if (with_code)
        add(snprintf(at(), rest(), "%s%s", format != nullptr ? ": " : "", error_text(code)));
    add(snprintf(at(), rest(), "\n"));
    return length;
}

// Reports one line; a line longer than the buffer on the stack is formatted again into one
// allocated to fit, so a long path is never cut.
void report_to(int fd, bool with_code, int code, const char *format, va_list args)
{
    char line[1024];
    va_list again;
    va_copy(again, args);
    size_t length = format_line(line, sizeof line, with_code, code, format, args);
    if (length < sizeof line) {
        write_all(fd, line, length);
    } else if (char *big = static_cast<char *>(malloc(length + 1)); big != nullptr) {
        format_line(big, length + 1, with_code, code, format, again);
        write_all(fd, big, length);
        free(big);
    } else {
        write_all(fd, line, sizeof line - 1);
    }
    va_end(again);
}

void report(bool with_code, int code, const char *format, va_list args)
{
    report_to(STDERR_FILENO, with_code, code, format, args);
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

void vwarn_to(int fd, const char *format, va_list args)
{
    int code = errno;
    report_to(fd, true, code, format, args);
    errno = code;
}

void vwarnx_to(int fd, const char *format, va_list args)
{
    int code = errno;
    report_to(fd, false, 0, format, args);
    errno = code;
}
