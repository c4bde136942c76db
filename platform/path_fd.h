// Owner and permission bits changed through a descriptor of the file itself, also one opened with
// O_PATH: such a descriptor needs no permission to read the file (a directory that is only
// searchable, for one), and whatever name led to it, the change reaches that file alone.
#pragma once

#include <sys/types.h>

// Sets the owner and group of the file open as fd, -1 leaving that id unchanged; returns 0, or -1
// with errno set.
int fd_change_owner(int fd, uid_t uid, gid_t gid);

// Sets the permission bits (07777) of the file open as fd; returns 0, or -1 with errno set.
int fd_change_mode(int fd, mode_t mode);

// Room for the name of a descriptor's own entry in /proc.
using fd_proc_name = char[32];

// Writes into name the path of fd's own entry in /proc ("/proc/self/fd/N"), which the kernel
// resolves to the open file itself, not through any name. Returns name.
const char *proc_name_of_fd(int fd, fd_proc_name &name);
