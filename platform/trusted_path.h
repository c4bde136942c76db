// Path resolution for programs that run as root on paths other users may write. Every component
// is looked up relative to the descriptor of the directory before it, and a symbolic link is
// followed only when it belongs to root, to the effective user, or to the owner of the file or
// directory it leads to; any other link fails with EUNTRUSTEDLINK (platform/error_codes.h) and
// nothing is created or changed. A resolution follows at most TRUSTED_LINK_LIMIT links (then
// ELOOP).
//
// The link's owner and text are read through a descriptor of the link itself, and the owner of
// what it leads to through the descriptor that is handed back, so a name swapped between two
// steps can only make a step fail, never lead it elsewhere. A path with no link in it costs one
// system call.
//
// Descriptors returned are close-on-exec. Relative paths start at the current directory, absolute
// ones (and absolute link texts) at "/"; ".." is left to the kernel, relative to the directory
// reached so far.
#pragma once

#include <sys/types.h>

// The most links one resolution follows, as many as the kernel follows in a path.
inline constexpr int TRUSTED_LINK_LIMIT = 40;

// Resolves every component of path but the last under the rule and returns a descriptor of that
// directory, opened for reading (usable for fsync and as the base of every *at call), or with
// O_PATH when the directory may be searched but not read. Sets *name to the last component, a
// pointer into path that keeps any trailing slashes ("b/" for "a/b/", which the *at calls take to
// require a directory); a path of slashes only gives "/" and ".", and "." gives the current
// directory and ".". Returns -1 with errno set on failure (ENOENT for an empty path).
int trusted_parent(const char *path, const char **name);

// Opens name (one component or a relative or absolute path) relative to dir_fd as openat does
// with flags and mode, every component and a final symbolic link resolved under the rule. With
// O_NOFOLLOW in flags a final link is not followed and gives ELOOP, as openat does. With O_CREAT,
// a final link to a missing file is followed to create it only when the link belongs to root or
// the effective user (the only owners the created file could satisfy); O_CREAT|O_EXCL never
// follows a final link (EEXIST). Returns the descriptor, or -1 with errno set.
int trusted_openat(int dir_fd, const char *name, int flags, mode_t mode);

// trusted_openat relative to the current directory.
int trusted_open(const char *path, int flags, mode_t mode);

// Resolves the whole of path as a directory under the rule and returns a descriptor of it,
// opened as trusted_parent's are. Returns -1 with errno set (ENOTDIR when it is no directory).
int trusted_directory(const char *path);
