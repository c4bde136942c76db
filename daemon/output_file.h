// The file the child's output is appended to.
#pragma once

// Opens path for appending, write-only and close-on-exec, creating it with permission bits 0600
// (less the umask) when missing; never truncates. The path is resolved under the trusted-link
// rule (trusted_path.h) and the file checked as open_for_appending (append_file.h) does: a
// regular file, a character device (the null device, a terminal), or a FIFO of root or the
// effective user that has a reader, never waited for. Returns the descriptor, or -1 with errno
// set.
int open_output_file(const char *path);
