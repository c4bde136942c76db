// The supervision of the command, entered once start-up has detached and written the
// supervisor's pid file: one event queue carries SIGHUP, SIGTERM, SIGCHLD, the pipe of the current
// child and the restart timer.
#pragma once

#include "daemon/supervisor_state.h"

struct pidfh;

// The supervision cycle: makes the event queue with its three signal entries, then runs the
// command (daemon_eventloop) and waits out the delay (daemon_sleep) for as long as restart is on,
// and ends through daemon_terminate (status 1). Entered with SIGHUP and SIGTERM ignored and
// SIGCHLD at its default disposition, and with SIGPIPE blocked, so that a relayed write without a
// reader fails with EPIPE instead of ending the supervisor. Fails with err status 1 "kqueue" or
// "failed to register kevent".
[[noreturn]] void supervise(supervisor_state *state);

// One run: makes the pipe (its read end non-blocking), forks the child, relays its output and
// handles signals until the child is gone and the pipe's end of file is read (a descendant may
// hold it open longer: its lines keep flowing, SIGHUP still reopens, and SIGTERM ends the
// supervisor through daemon_terminate after relaying what the pipe holds), then closes the read
// end and, with restart on, empties the child pid file. A child that ends after SIGTERM ends the
// supervisor the same way, without waiting for descendants. A failed
// fork is reported with warn "fork" and counts as the end of the run. Fails with err status 1
// "pipe", "failed to register kevent" or "kevent wait", errx "Event error: %s".
void daemon_eventloop(supervisor_state *state);

// The wait between runs: returns at once when restart is off, else after restart_delay_secs, having
// reopened the output file on SIGHUP; SIGTERM ends the supervisor through daemon_terminate. Fails
// with err status 1 "failed to register timer" or "kevent".
void daemon_sleep(supervisor_state *state);

// The action on SIGHUP: with -H and an open output file, opens output_file anew and swaps it in
// for the old descriptor. When the open fails, warns "open PATH", keeps writing to the old
// descriptor and tries again at the next SIGHUP.
void reopen_output_file(supervisor_state *state);

// Reaps every child whose state changed, without waiting; true when the current child has exited
// or been killed. A failed wait is reported with warn "waitpid" and gives false.
bool child_has_exited(supervisor_state *state);

// Empties the pid file behind handle and puts its offset back at the start, so that it exists
// with length 0 between children; failures are not reported.
void pidfile_truncate(pidfh *handle);
