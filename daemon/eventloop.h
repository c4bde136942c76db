// The supervision of the command, entered once start-up has detached and written the
// supervisor's pid file: one event queue carries SIGHUP, SIGTERM, SIGCHLD, the pipe of the current
// child and the restart timer.
#pragma once

#include "daemon/supervisor_state.h"

struct pidfh;

// The supervision cycle: makes the event queue with its three signal entries, then runs the
// command for as long as restart is on, and ends through daemon_terminate (status 1). Entered with
// SIGHUP and SIGTERM ignored and SIGCHLD at its default disposition, and with SIGPIPE blocked, so
// that a relayed write without a reader fails with EPIPE instead of ending the supervisor.
// A run makes the pipe (its read end non-blocking) and forks the child (a failed fork is reported
// with warn "fork" and counts as the end of the run). It lasts until the child is gone and the
// pipe's end of file is read: a descendant may hold the pipe open longer, its lines keep flowing
// and SIGHUP still reopens. SIGTERM while the child runs tells it to stop; once it has ended, or
// in the drain after its end, or in the restart delay, the supervisor relays what the pipe holds
// and ends through daemon_terminate. After a run, with restart on, the child pid file is emptied
// and the next run starts restart_delay_secs later. Fails with err status 1 "kqueue", "failed to
// register kevent", "pipe", "kevent wait", "failed to register timer" or "kevent", errx "Event
// error: %s".
[[noreturn]] void supervise(supervisor_state *state);

// Reaps every child whose state changed, without waiting; true when the current child has exited
// or been killed. A failed wait is reported with warn "waitpid" and gives false; finding no child
// at all once the current one is reaped (child_pid -1) is no failure.
bool child_has_exited(supervisor_state *state);

// Empties the pid file behind handle and puts its offset back at the start, so that it exists
// with length 0 between children; failures are not reported.
void pidfile_truncate(pidfh *handle);
