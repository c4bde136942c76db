// The status pipe between the caller of daemon and the process that detaches from it: the caller
// returns only once the detached side has said how its start-up went.
#pragma once

#include "daemon/supervisor_state.h"

// Sent when start-up is complete: the supervisor's pid files are written and every descriptor it
// needs is made, or, without supervision, the command is about to be executed. A failure is sent
// instead as its exit status (1 to 255) followed by its message, the line that err(3) would have
// printed; the detached side then ends.
constexpr unsigned char STARTUP_DONE = 0;

// In the caller, once the detached process `pid` is forked: waits on the read end `fd` of the
// status pipe for the report and ends the process with it. Supervised (`direct` false), the
// report of completion ends the wait at once: exit status 0. Without supervision the command's
// exec closes the pipe after that report, and only then does the caller end with 0; a failure
// reported after it (the exec failed) ends the caller like any other. A failure is printed on
// standard error as it came and is the caller's exit status. A pipe closed without a report (the
// detached process died) ends the caller with errx status 1 "detached process ended during
// start-up", after removing the pid files, which the caller holds too. Never returns.
[[noreturn]] void wait_for_startup_report(supervisor_state *state, int fd, bool direct);

// In the detached process: sends STARTUP_DONE. Supervised, the write end is closed after it;
// without supervision it stays open for the exec to close (it is close-on-exec) or for a failure
// of the exec to be sent after it.
void report_startup_done(supervisor_state *state);

// In the detached process, for a failure before start-up is complete: sends `status`, after which
// the caller of this function writes the message to state->startup_status_fd. Returns false, and
// sends nothing, when the report was already given (or there is no caller waiting).
bool report_startup_failure(supervisor_state *state, int status);
