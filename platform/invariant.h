// Checks of what must always hold in a program's own logic. A failed check is a defect of the
// program, not of its input or its platform: nothing sensible can follow, so the process reports
// which check failed and where, and aborts (leaving a core for the one who mends it).
#pragma once

// Reports "prog: invariant violated: TEXT (FILE:LINE)" on standard error in one write, then
// aborts. Called only through INVARIANT.
[[noreturn]] void invariant_violated(const char *text, const char *file, int line);

// Aborts with a report naming the condition, the file and the line when `condition` is false.
#define INVARIANT(condition)                                                                       \
    ((condition) ? static_cast<void>(0) : invariant_violated(#condition, __FILE__, __LINE__))
