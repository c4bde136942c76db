// Every decision the supervisor makes about signals, from start-up to the command's image change:
// which are ignored, which are held pending, which the queue reports, and what the command gets
// back. No handler is ever installed; the supervisor sees signals only as queue events.
#pragma once

#include <csignal>

// Ignores SIGHUP and SIGTERM so that neither can end the program; records the disposition of
// SIGCHLD the caller gave and puts it at the default (an ignored SIGCHLD would have the kernel
// reap the children itself), so that exited children stay waitable; records which of SIGHUP,
// SIGTERM and SIGINT the caller had ignored. Called before the command line is parsed.
void set_startup_signals();

// The signals that end the wait of daemon's caller for the start-up report: SIGHUP, SIGTERM and
// SIGINT, but none that the caller of daemon had ignored (as nohup(1) does SIGHUP, and a shell a
// background job's SIGINT).
sigset_t caller_wait_signals();

// Before the fork of the detached process, after hold_supervisor_signals: blocks the signals of
// caller_wait_signals too, so that one sent from then on waits, pending, for the caller's wait.
void hold_caller_wait_signals();

// In the detached process, right after it has left the caller's session: SIGINT is no longer
// held (unless the caller of daemon had it blocked), so that it ends the process as its default
// does; SIGHUP and SIGTERM stay held for the supervisor's queue.
void release_caller_wait_signals();

// Before a message is written to the start-up status pipe whose reader may be gone: SIGPIPE is
// held, so that the write fails with EPIPE instead of ending the process.
void hold_broken_pipe_signal();

// After a write of ours failed with EPIPE while SIGPIPE was held: the SIGPIPE it left pending is
// taken back, so that the command, which gets the caller's signal mask back before its exec, is
// not ended by it.
void forget_broken_pipe_signal();

// Blocks SIGHUP and SIGTERM, so that one sent to the detached process at any moment, also once
// the supervisor's pid file can be read, waits, pending, for the queue; SIGPIPE, so that a
// relayed write without a reader, or a report to a caller that has gone, fails with EPIPE; and
// SIGXFSZ, so that a write beyond a file size limit fails with EFBIG. Called before the detached
// process is forked.
void hold_supervisor_signals();

// Adds the queue entries for SIGHUP, SIGTERM and SIGCHLD, at once. Returns 0, or -1 with errno
// set.
int add_supervisor_signal_entries(int queue);

// In the command's process, just before the image change: SIGHUP and SIGTERM back at their
// defaults, SIGCHLD at the disposition the caller gave, then the signal mask daemon started with,
// so that a signal sent meanwhile is kept pending and then acts as the command expects.
void restore_command_signals();
