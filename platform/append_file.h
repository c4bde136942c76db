// Opening a file to append to, as a program run as root does with a log or an output file whose
// path others may be able to write: the path is resolved under the trusted-link rule
// (trusted_path.h), no open ever blocks, and the file opened is checked through its descriptor
// before it is used.
#pragma once

#include <sys/types.h>

// The files an appending open accepts.
enum class append_kinds {
    regular_only,             // a regular file (a log read back as lines)
    regular_devices_or_fifos, // also a character device, or a FIFO of root or the effective user
};

// Opens path write-only for appending (O_APPEND, O_NOCTTY, close-on-exec), creating a missing
// file with mode (less the umask) and never truncating. A new file whose name others can change
// keeps no ACL it inherited there and has exactly that mode (inherited_acl.h). The open does not
// wait for a FIFO's reader or a device. The descriptor returned for a regular file is blocking;
// for a FIFO or a character device it stays non-blocking, so that a reader that does not read can
// never hold the writer: a write it has no room for fails with EAGAIN, and the writer waits for
// room where it can still act on other events. An existing file is judged by the checks below
// alone, whatever the kernel's protected-files setting says. Refused, with the descriptor closed
// and nothing written:
// - a file with more than one link, unless it belongs to the effective user and the directory
//   in which it was found is writable by root and the effective user alone (EMLINK);
// - a regular file of an account other than root, the effective user and the owner of the
//   directory in which it was found, where others may write that directory or everyone can
//   change what stands at the file's name (EPLANTEDFILE);
// - a FIFO of another user (EPERM); a FIFO that no process reads (ENXIO);
// - a type that kinds does not accept (EFTYPE), a directory (EISDIR).
// Returns the descriptor, or -1 with errno set.
int open_for_appending(const char *path, mode_t mode, append_kinds kinds);
