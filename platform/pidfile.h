// Pid files: a file holding a process's pid in decimal and a newline, guarded by an flock lock on
// the open file. The lock belongs to the open file, so it survives fork (and daemon(3)) and is
// shared with children through the inherited descriptor; the descriptor is close-on-exec.
#pragma once

#include <sys/types.h>

struct pidfh;

// Creates (with mode, less the umask) or opens path and locks it exclusively; the file is emptied
// once locked. A new file whose name others can change loses the ACLs it inherited there, and has
// exactly that mode (inherited_acl.h). The directory part is resolved once under the trusted-link
// rule (trusted_path.h) and kept for the removal; the last name is never followed (a link there:
// ELOOP, or EUNTRUSTEDLINK when it belongs to another user). An existing file is used only when it
// is a regular file (else EFTYPE) of the effective user (else EPERM) with one link (else EMLINK); a
// refused file is left as it is. Returns the handle. When another process holds the lock, returns
// null with errno EEXIST and stores in *otherpid (when not null) the pid found in the file,
// waiting briefly for a holder that has not written it yet (-1 when none appears). Other
// failures: null, errno set.
pidfh *pidfile_open(const char *path, mode_t mode, pid_t *otherpid);

// Replaces the file's content with the calling process's pid and a newline. Returns 0, or -1 with
// errno set. With a null handle does nothing and returns 0.
int pidfile_write(pidfh *handle);

// The same with `pid`, for a parent writing its child's pid. The pid is written over the old
// content, which is then cut off: a reader never finds the file empty on the way, and a second
// write of the same pid (parent and child both writing the child's) changes no byte it can see.
int pidfile_write_pid(pidfh *handle, pid_t pid);

// Removes the file (when its name in the directory found at the open still names it, whatever the
// working directory is now), closes both and releases the handle. Returns 0,
// or -1 with errno set (the handle is released either way). A null handle does nothing.
int pidfile_remove(pidfh *handle);

// Returns the descriptor of the open pid file, or -1 with errno EINVAL for a null handle.
int pidfile_fileno(const pidfh *handle);
