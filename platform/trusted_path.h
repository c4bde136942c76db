// Path resolution for programs that run as root on paths other users may write. Every component
// is looked up relative to the descriptor of the directory before it, and every symbolic link met
// on the way, the last component's included, is judged by its place (place.h: who, besides root
// and the effective user, can change what stands at the link's name, up to the root) as well as
// by the directory that holds it and by its owner: see judge_link_in_place. A link refused fails
// with EUNTRUSTEDLINK when its owner is not trusted, with EUNTRUSTEDPLACE when it is root's or
// the effective user's own but stands where another account decides which link is there
// (platform/error_codes.h); nothing is created or changed. A resolution follows at most
// TRUSTED_LINK_LIMIT links (then ELOOP).
//
// The link's owner and text are read through a descriptor of the link itself, the directory's
// owner and mode through the descriptor the walk holds of it, its place by climbing ".." from
// that descriptor, and the owner and place of what it leads to through the descriptor that is
// handed back, so a name swapped between two steps can only make a step fail, never lead it
// elsewhere. A path with no link in it costs one system call; places are worked out only where a
// link is met.
//
// Descriptors returned are close-on-exec. Relative paths start at the current directory, absolute
// ones (and absolute link texts) at "/"; ".." is left to the kernel, relative to the directory
// reached so far.
#pragma once

#include "platform/place.h"

#include <span>
#include <sys/stat.h>
#include <sys/types.h>

// The most links one resolution follows, as many as the kernel follows in a path.
inline constexpr int TRUSTED_LINK_LIMIT = 40;

// What a symbolic link may lead to.
enum class link_verdict {
    anywhere,              // the link is followed wherever it leads
    to_its_owners_own,     // followed only to a file or directory of the link's own owner
    to_its_places_account, // followed only to a file or directory of the account that decides
                           // its place, or to one whose own place is exactly that account's
    refused,               // never followed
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

// How far a link may lead, judged by its place as well.
struct link_judgement {
    link_verdict verdict;
    uid_t account; // whose files (and, for to_its_places_account, whose places) it may lead to
    int refusal;   // the error of a refusal: EUNTRUSTEDLINK or EUNTRUSTEDPLACE
};

// Judges the link of status link, standing in the directory of status directory whose place
// joined with the link's own writers there is where (name_place), for a process of effective user
// euid ("trusted": root or euid). Pure.
// - held: as judge_link says;
// - one account A: the link counts as A's whoever owns it, since A decides which link stands
//   there: it leads only to A's own files and directories, or to those whose own place is A's
//   alone (inside a tree only A can rearrange), never to what A could not reach otherwise;
// - everyone: only in a sticky directory that everyone may write, a link of an account that is
//   not trusted to that account's own files (judge_link's case); no other link.
// A refusal is EUNTRUSTEDPLACE for a link of a trusted owner in a place that is not held, else
// EUNTRUSTEDLINK.
link_judgement judge_link_in_place(place where, const struct stat &directory,
                                   const struct stat &link, uid_t euid);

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

// trusted_open that also hands back in *directory_fd a descriptor of its own (close-on-exec,
// readable or O_PATH) of that directory, in which the file opened was found under its last name,
// for a judgement of the place of that name (platform/place.h). Returns the descriptor, or -1 with
// errno set and *directory_fd -1.
int trusted_open_in_directory(const char *path, int flags, mode_t mode, int *directory_fd);

// trusted_openat of name, one component (a last name), that also hands back in *holder_fd a
// descriptor of its own (close-on-exec, readable or O_PATH) of the directory in which the file
// opened was found under its last name: dir_fd, or the directory at the end of a final link
// followed. Returns the descriptor, or -1 with errno set and *holder_fd -1.
int trusted_openat_with_holder(int dir_fd, const char *name, int flags, mode_t mode,
                               int *holder_fd);

// Resolves the whole of path as a directory under the rule and returns a descriptor of it,
// opened as trusted_parent's are. Returns -1 with errno set (ENOTDIR when it is no directory).
int trusted_directory(const char *path);

// Resolves path as trusted_open does with O_PATH (a final link followed under the rule) and writes
// into text the absolute path of what it reached, built from the names the walk went through: a
// relative path starts from the working directory's name, "." is left out, ".." takes off the
// last name, an absolute link text starts again at "/", a relative one goes on from the link's
// directory. The text has no ".", "..", link, doubled or trailing slash; before it is handed out,
// it is opened again with no link followed and must lead to the same file, so that a name moved
// during the walk cannot make it name another. Returns 0, or -1 with errno set (ENAMETOOLONG when
// it does not fit in text, EAGAIN when it no longer leads to the file reached, the working
// directory's own error when that cannot be named).
int trusted_path_name(const char *path, std::span<char> text);

// trusted_parent that also writes into dir_text the absolute path of the directory it returns, as
// trusted_path_name builds it. When the directory is resolved but its text cannot be had, the
// descriptor is still returned, and *text_error is set to the error trusted_path_name would give;
// it is 0 when dir_text holds the text.
int trusted_parent_named(const char *path, const char **name, std::span<char> dir_text,
                         int *text_error);
