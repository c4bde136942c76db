// Start-up of the supervisor between the parsed command line and the command.
#pragma once

#include "daemon/supervisor_state.h"

// Opens the output file (status 7) and the system log, takes the child and supervisor pid files
// (status 2 or 3; a failed supervisor pid file removes the child pid file just taken), then
// detaches: forks, and the caller waits on a close-on-exec status pipe for the detached process's
// report of its start-up and ends with it (startup_report.h). Returns in the detached process: a
// session leader, in the root directory with -c, its standard descriptors on the null device
// with -f, holding the pipe's write end in startup_status_fd. A failure to detach ("daemon" with
// the error text) removes the pid files and ends with status 1, reported to the caller.
void start_up(supervisor_state *state);
