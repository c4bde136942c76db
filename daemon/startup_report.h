// The status pipe between the caller of daemon and the process that detaches from it: the caller
// returns only once the detached side has said how its start-up went, or once a signal or, for a
// command that already runs as another account, a short time bound ends its wait.
#pragma once

#include "daemon/supervisor_state.h"

#include <sys/types.h>

// Sent when start-up is complete: the supervisor's pid files are written and every descriptor it
// needs is made, or, without supervision, the command is about to be executed. A failure is sent
// instead as its exit status (1 to 7) followed by its message, the line that err(3) would have
// printed; the detached side then ends.
constexpr unsigned char STARTUP_DONE = 0;

// Sent without supervision when the detached process is about to take the user id of the
// account of -u: from then on that account can stop it before its exec, so the caller waits no
// longer than ACCOUNT_EXEC_WAIT_MS for the exec or its failure, and then returns 0 as started.
constexpr unsigned char STARTUP_ACCOUNT_TAKEN = 255;
constexpr int ACCOUNT_EXEC_WAIT_MS = 2000;

// Before the fork of the detached process, in the caller: blocks the signals that end the
// caller's wait (caller_wait_signals, signal_policy.h) and makes the close-on-exec descriptor they
// are read through. Returns it, or -1 with errno set.
int prepare_startup_wait();

// In the caller, once the detached process `detached` is forked: waits on the read end `fd` of
// the status pipe for the report and ends the process with it, reading the signals that end the
// wait on `signal_fd` (from prepare_startup_wait). Supervised (`direct` false), the report of
// completion ends the wait at once: exit status 0. Without supervision the command's exec closes
// the pipe after that report, and only then does the caller end with 0; a failure reported after
// it (the exec failed) ends the caller like any other; once the account of -u is taken, the wait
// lasts ACCOUNT_EXEC_WAIT_MS at most, after which the caller ends with 0, or with the status of a
// failure whose message was coming. A failure is printed on standard error as it came and is the
// caller's exit status. A pipe closed without a report (the detached process was killed) ends the
// caller with errx status 1 "detached process ended during start-up".
// SIGHUP, SIGTERM or SIGINT (caller_wait_signals) ends the wait at once: supervised, the detached
// supervisor is sent SIGTERM first, which it acts on as on any stop (removing its pid files, which
// the caller never touches); without supervision the detached process is left alone. The caller
// then ends by that signal, as if it had not been held. Never returns.
[[noreturn]] void wait_for_startup_report(int fd, int signal_fd, pid_t detached, bool direct);

// In the detached process, without supervision, right before it takes the user id of the account
// of -u: sends STARTUP_ACCOUNT_TAKEN.
void report_account_taken(supervisor_state *state);

// In the detached process: sends STARTUP_DONE. Supervised, the write end is closed after it;
// without supervision it stays open for the exec to close (it is close-on-exec) or for a failure
// of the exec to be sent after it. A caller that has gone is no failure: the start goes on.
void report_startup_done(supervisor_state *state);

// In the detached process, for a failure before start-up is complete: sends `status`, after which
// the caller of this function writes the message to state->startup_status_fd. Returns false, and
// closes the write end, when the report was already given, there is no caller waiting, or the
// caller has gone (the message then belongs on standard error).
bool report_startup_failure(supervisor_state *state, int status);
