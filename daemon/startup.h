// Start-up of the supervisor between the parsed command line and the command.
#pragma once

#include "daemon/supervisor_state.h"

// Opens the output file (status 7) and the system log, takes the child and supervisor pid files
// (status 2 or 3; a failed supervisor pid file removes the child pid file just taken) and detaches
// with daemon(3) (failure: daemon_terminate). Returns in the detached process.
void start_up(supervisor_state *state);
