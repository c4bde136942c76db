// Places: who, besides root and the effective user, can change what stands at a name. Whoever can
// rename or remove the entry, or rename a directory above it, decides which file the name leads
// to; a program run as root judges a name by that set of accounts, not by the file found there.
//
// A place is held (no one else), one account's, or everyone's (two or more accounts count as
// everyone: no single owner's consent then covers what stands there).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The three kinds of place.
enum class place_kind {
    held,        // root and the effective user alone
    one_account, // one other account, place::account
    everyone,    // two or more other accounts
};

struct place {
    place_kind kind = place_kind::held;
    uid_t account = 0; // the account, for one_account; 0 otherwise
};

// The place held by root and the effective user alone.
place held_place();

// The place of one account, other than root and the effective user.
place account_place(uid_t account);

// The place everyone can change.
place everyones_place();

// True when a and b are the same place (the same account for one_account).
bool same_place(place a, place b);

// The place that those of a and those of b can change: held joined with X is X; one account with
// itself is that account; two different accounts, or everyone with anything, is everyone.
place join_places(place a, place b);

// Who can change what stands under the name of entry in directory (both as fstat gives them),
// for a process of effective user euid. Pure; see place.cpp for the cases.
place entry_writers(const struct stat &directory, const struct stat &entry, uid_t euid);

// Who can change what stands at the directory open as dir_fd (any descriptor of it, O_PATH
// included, or AT_FDCWD for the working directory):
// the writers of every entry from it up to the root (a directory that is its own parent: "/" or
// the root of a chroot), each judged in the directory above it, reached through "..", so that
// the answer is the same whatever path led to dir_fd. Never fails: a level that cannot be looked
// at, or a walk longer than DIRECTORY_PLACE_LEVELS, gives everyone (the safe side).
place directory_place(int dir_fd);

// The most levels directory_place climbs.
inline constexpr int DIRECTORY_PLACE_LEVELS = 2048;

// Who can change what stands at the name of entry (its status, links not followed) in the
// directory open as dir_fd (as for directory_place): directory_place(dir_fd) joined with the
// entry's own writers there.
// Never fails: a directory that cannot be looked at gives everyone.
place name_place(int dir_fd, const struct stat &entry);

// name_place for a caller that holds the status of dir_fd already (directory, as fstat gives it),
// which spares looking at it again.
place name_place_in(int dir_fd, const struct stat &directory, const struct stat &entry);

// Who can change what the file of this status holds (for a directory: which entries stand in it),
// for a process of effective user euid: everyone when others may write it, sticky or not (in a
// sticky directory anyone may still add names beside those of others); its owner when that is
// another account, who may change its mode at will; else no one, its group write bit and an ACL's
// entries being its owner's choice, as in entry_writers. Pure.
place file_writers(const struct stat &file, uid_t euid);
