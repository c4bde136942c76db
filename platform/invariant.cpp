/*
 * Reports through warnx, then aborts, so destructors and atexit handlers never run.
 */
#include "platform/invariant.h"

#include <cstdlib>
#include <err.h>

void invariant_violated(const char *text, const char *file, int line)
{
    warnx("invariant violated: %s (%s:%d)", text, file, line);
    abort();
}
