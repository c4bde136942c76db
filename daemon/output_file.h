// The file the child's output is appended to.
#pragma once

// Opens path for appending, write-only and close-on-exec, creating it with permission bits 0600
// (less the umask) when missing; never truncates. Every component and a final link are resolved
// under the trusted-link rule (trusted_path.h): a link of another user that leads to a file not
// its own fails with EUNTRUSTEDLINK. Returns the descriptor, or -1 with errno set.
int open_output_file(const char *path);
