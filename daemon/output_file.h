// The file the child's output is appended to: opened at start-up, reopened on SIGHUP.
#pragma once

#include "daemon/supervisor_state.h"

// Opens path for appending, write-only and close-on-exec, creating it with permission bits 0600
// (less the umask) when missing; never truncates. The path is resolved under the trusted-link
// rule (trusted_path.h) and the file checked as open_for_appending (append_file.h) does: a
// regular file (not one another account planted where others may write), a character device (the
// null device, a terminal), or a FIFO of root or the effective user that has a reader, never
// waited for. A FIFO or device stays non-blocking, so that a reader that does not read refuses
// writes (EAGAIN) instead of holding the writer. Returns the descriptor, or -1 with errno set.
int open_output_file(const char *path);

// True when fd, just opened from path by open_output_file, is a regular file whose last byte is
// not a newline: a line in it was left unfinished, by a piece cut short or by a command's last
// line without its newline. The byte is read through a descriptor of its own, opened read-only
// from path and checked to be the same file; false when it cannot be read (nothing is known).
bool ends_within_line(int fd, const char *path);

// At start-up: opens output_file into output_file_fd and, when it ends within a line, has the
// relay owe it a newline. Returns false, errno set, when the open fails.
bool start_output_file(supervisor_state *state);

// The action on SIGHUP: with -H and an open output file, opens output_file anew and swaps it in
// for the old descriptor, to which what it still owed of a piece goes first (or is dropped with
// warn "write"). When the open fails, warns "open PATH", keeps writing to the old descriptor and
// tries again at the next SIGHUP.
void reopen_output_file(supervisor_state *state);
