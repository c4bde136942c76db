// The one way the supervisor ends.
#pragma once

#include "daemon/supervisor_state.h"

// Writes what the destinations still owe of a piece, as far as they take it at once (the rest is
// dropped, and the pieces dropped for want of room are counted in one warning), then closes the
// event queue, the output file, both pipe ends and the system log (when in use), removes both pid
// files (when held), closes the start-up status pipe (so that a caller still waiting sees the
// removal done) and ends the process with status 1, whatever the reason.
[[noreturn]] void daemon_terminate(supervisor_state *state);

// Ends the supervisor after a failure it cannot go on from, as daemon_terminate does but with
// `status`, having reported it as err(3) ("daemon: message: error text") or, for daemon_failx,
// errx(3) does: while start-up is not complete, to the caller waiting on the status pipe, which
// prints the line and ends with `status`; after it, on standard error.
[[noreturn]] void daemon_fail(supervisor_state *state, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void daemon_failx(supervisor_state *state, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
