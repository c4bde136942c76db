// Every decision the supervisor makes about signals, from start-up to the command's image change:
// which are ignored, which are held pending, which the queue reports, and what the command gets
// back. No handler is ever installed; the supervisor sees signals only as queue events.
#pragma once

// Ignores SIGHUP and SIGTERM so that neither can end the program; records the disposition of
// SIGCHLD the caller gave and puts it at the default (an ignored SIGCHLD would have the kernel
// reap the children itself), so that exited children stay waitable. Called before the command
// line is parsed.
void set_startup_signals();

// Blocks SIGHUP and SIGTERM, so that one sent once the supervisor's pid file can be read waits,
// pending, for the queue; SIGPIPE, so that a relayed write without a reader fails with EPIPE; and
// SIGXFSZ, so that a write beyond a file size limit fails with EFBIG. Called before the
// supervisor's pid file is written.
void hold_supervisor_signals();

// Adds the queue entries for SIGHUP, SIGTERM and SIGCHLD, at once. Returns 0, or -1 with errno
// set.
int add_supervisor_signal_entries(int queue);

// In the command's process, just before the image change: SIGHUP and SIGTERM back at their
// defaults, SIGCHLD at the disposition the caller gave, then the signal mask daemon started with,
// so that a signal sent meanwhile is kept pending and then acts as the command expects.
void restore_command_signals();
