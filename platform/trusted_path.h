// Path resolution for programs that run as root on paths other users may write. Every component
// is looked up relative to the descriptor of the directory before it, and every symbolic link met
// on the way, the last component's included, is judged by the directory that holds it (anyone
// who can write that directory can rename links into it) and by its owner: see link_verdict and
// judge_link. A link refused fails with EUNTRUSTEDLINK (platform/error_codes.h) and nothing is
// created or changed. A resolution follows at most TRUSTED_LINK_LIMIT links (then ELOOP). The
// directory is judged by its owner and mode bits alone; access ACLs are not consulted.
//
// The link's owner and text are read through a descriptor of the link itself, the directory's
// owner and mode through the descriptor the walk holds of it, and the owner of what it leads to
// through the descriptor that is handed back, so a name swapped between two steps can only make a
// step fail, never lead it elsewhere. A path with no link in it costs one system call.
//
// Descriptors returned are close-on-exec. Relative paths start at the current directory, absolute
// ones (and absolute link texts) at "/"; ".." is left to the kernel, relative to the directory
// reached so far.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The most links one resolution follows, as many as the kernel follows in a path.
inline constexpr int TRUSTED_LINK_LIMIT = 40;

// What a symbolic link may lead to.
enum class link_verdict {
    anywhere,          // the link is followed wherever it leads
    to_its_owners_own, // followed only to a file or directory of the link's own owner
    refused,           // never followed
};

// Judges a link owned by link_owner in a directory of dir_owner with permission bits dir_mode, for
// a process of effective user euid ("trusted" below: root or euid):
// - a directory of a trusted owner that others cannot write (its group may, as its owner chose):
//   a trusted owner's link leads anywhere, another's only to its owner's own files;
// - a directory of another account, not writable by everyone: only that account's own links, and
//   only to its own files;
// - a sticky directory writable by everyone: only links of an account that is not trusted, to that
//   account's own files (the directory's owner can rename any link in it);
// - a directory writable by everyone and not sticky: no link.
link_verdict judge_link(uid_t dir_owner, mode_t dir_mode, uid_t link_owner, uid_t euid);

// True when the directory of this status can be written by root and the effective user alone: it
// belongs to one of them and neither its group nor others have the write bit.
bool writable_by_root_and_self_alone(const struct stat &directory);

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
// a final link to a missing file is followed to create it only when the link may lead anywhere
// (the created file would belong to the effective user, not to the link's owner);
// O_CREAT|O_EXCL never follows a final link (EEXIST). Returns the descriptor, or -1 with errno
// set.
int trusted_openat(int dir_fd, const char *name, int flags, mode_t mode);

// trusted_openat relative to the current directory.
int trusted_open(const char *path, int flags, mode_t mode);

// trusted_open that also fills *directory with the status of the directory in which the file
// opened was found under its last name, after every link on the way was followed: the directory
// whose writers could have put that name there. Returns the descriptor, or -1 with errno set.
int trusted_open_with_directory(const char *path, int flags, mode_t mode, struct stat *directory);

// Resolves the whole of path as a directory under the rule and returns a descriptor of it,
// opened as trusted_parent's are. Returns -1 with errno set (ENOTDIR when it is no directory).
int trusted_directory(const char *path);
