// Error reports with the program name in front, in the forms of <err.h>.
// The whole family is ours (err.cpp), so that the programs' own error codes (error_codes.h) are
// reported with their own texts and each report reaches standard error in one write.
#pragma once

#include <err.h>

// Prints "prog: message: text of code" on standard error and exits with status.
[[noreturn]] void errc(int status, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints "prog: message: text of code" on standard error and returns.
void warnc(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
