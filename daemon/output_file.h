// The file the child's output is appended to: opened at start-up, reopened on SIGHUP.
#pragma once

#include "daemon/supervisor_state.h"

// Opens path for appending, write-only and close-on-exec, creating it with permission bits 0600
// (less the umask) when missing; never truncates. The path is resolved under the trusted-link
// rule (trusted_path.h) and the file checked as open_for_appending (append_file.h) does: a
// regular file (not one another account planted where others may write), a character device (the
// null device, a terminal), or a FIFO of root or the effective user that has a reader, never
// waited for. Returns the descriptor, or -1 with errno
// set.
int open_output_file(const char *path);

// The action on SIGHUP: with -H and an open output file, opens output_file anew and swaps it in
// for the old descriptor. When the open fails, warns "open PATH", keeps writing to the old
// descriptor and tries again at the next SIGHUP.
void reopen_output_file(supervisor_state *state);
