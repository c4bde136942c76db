// The one way the supervisor ends.
#pragma once

#include "daemon/supervisor_state.h"

// Closes the event queue, the output file, both pipe ends and the system log (when in use),
// removes both pid files (when held) and ends the process with status 1, whatever the reason.
[[noreturn]] void daemon_terminate(supervisor_state *state);
