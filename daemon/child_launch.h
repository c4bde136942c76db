// The first steps of the command's process: output attachment, account switch, image change.
#pragma once

#include "daemon/supervisor_state.h"

// Run in a freshly forked child: gives up the supervisor's memory-shortage protection and closes
// the event queue with every descriptor behind it, points standard error (mask bit 2) and
// standard output (mask bit 1) at pipe_fd[1], closes both pipe ends otherwise, then exec_command.
// A failed dup2 ends the child with status 1.
[[noreturn]] void attach_child_output(supervisor_state *state);

// Writes the child pid file (when held), switches to state->user with USER, HOME and SHELL set,
// puts SIGHUP and SIGTERM back to their default dispositions and SIGCHLD to the caller's (all
// unblocked), and replaces the process with the command. Without supervision it tells the
// waiting caller when the account is taken and when the exec comes (startup_report.h). Every
// failure ends the process with status 1 and a message, to the caller while it waits, else on
// standard error.
[[noreturn]] void exec_command(supervisor_state *state);
