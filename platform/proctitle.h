// The process title: the command line that ps and /proc/PID/cmdline show for the process.
// Linux keeps no title of its own; the text is written over the memory that held the original
// argument strings, which are first moved elsewhere. The environment's memory is left alone, so
// /proc/PID/environ still shows it.
#pragma once

// Moves the argument strings out of the memory that the kernel shows as the command line, and
// points argv[] and the C library's program names at the copies, so that setproctitle may later
// write over that memory. Call it first in main, before anything takes
// a pointer into the argument strings. Returns 0, or -1 with errno set, leaving everything as it
// was (setproctitle then does nothing).
int proctitle_init(int argc, char **argv);

// Shows the text made from `format` as the process's command line, cut to the room that the
// original command line occupied. Does nothing unless proctitle_init succeeded.
void setproctitle(const char *format, ...) __attribute__((format(printf, 1, 2)));
