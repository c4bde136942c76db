// Start-up of the supervisor between the parsed command line and the command.
#pragma once

#include "daemon/supervisor_state.h"

// Opens the output file (status 7) and the system log, then detaches: forks, and the caller waits
// on a close-on-exec status pipe for the detached process's report of its start-up and ends with
// it (startup_report.h). The detached process leaves the caller's session, takes the child and
// supervisor pid files (status 2 or 3, reported to the caller; a failed supervisor pid file
// removes the child pid file just taken), changes to the root directory with -c and points its
// standard descriptors at the null device with -f. The pid files are taken only once the detached
// process exists, so that a caller killed at any moment of the start leaves either a process that
// goes on to fill them or no pid file at all. Returns in the detached process, a session leader,
// holding the pipe's write end in startup_status_fd, with SIGHUP, SIGTERM, SIGPIPE and SIGXFSZ
// held (signal_policy.h). A failure to detach ("daemon" with the error text) ends with status 1.
void start_up(supervisor_state *state);
