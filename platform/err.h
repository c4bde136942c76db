// Error reports with the program name in front, in the forms of <err.h>.
// The whole family is ours (err.cpp), so that the programs' own error codes (error_codes.h) are
// reported with their own texts and each report reaches standard error in one write.
#pragma once

#include <cstdarg>
#include <err.h>

// Prints "prog: message: text of code" on standard error and exits with status.
[[noreturn]] void errc(int status, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints "prog: message: text of code" on standard error and returns.
void warnc(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));

// As vwarn and vwarnx, but the line goes to descriptor fd instead of standard error: for a
// report that another process passes on, such as a detached process's start-up failure.
void vwarn_to(int fd, const char *format, va_list args);
void vwarnx_to(int fd, const char *format, va_list args);
