// File flags: a word of flags per file, some of which forbid changing, renaming or removing it,
// kept on Linux in the inode flags. Only the bits named here are mapped; every other Linux inode
// flag of a file is kept as it is whenever flags are set.
//
// Mapping: UF_NODUMP is the Linux no-dump flag; UF_IMMUTABLE and SF_IMMUTABLE are both the Linux
// immutable flag, UF_APPEND and SF_APPEND both the Linux append-only flag. Linux lets only a
// process with CAP_LINUX_IMMUTABLE change those two, as the system forms require, so a file status
// reports them in their system forms, SF_IMMUTABLE and SF_APPEND.
#pragma once

#include <sys/types.h>

struct stat;

inline constexpr unsigned long UF_NODUMP = 0x1;    // not to be dumped; never copied from a source
inline constexpr unsigned long UF_IMMUTABLE = 0x2; // may not be changed (user form)
inline constexpr unsigned long UF_APPEND = 0x4;    // may only be appended to (user form)
inline constexpr unsigned long SF_IMMUTABLE = 0x20000; // may not be changed (system form)
inline constexpr unsigned long SF_APPEND = 0x40000;    // may only be appended to (system form)

// Stores the flags word of the file at path (the link itself when follow is false, as lstat does)
// in *flags; returns 0, or -1 with errno set. A file system without flags reports a word of 0.
// Needs no permission to read the file: the word comes from the file status.
int path_file_flags(const char *path, bool follow, unsigned long *flags);

// Stores the flags word of the open file fd in *flags; returns 0, or -1 with errno set.
int fd_file_flags(int fd, unsigned long *flags);

// Stores the status of the file at path (links followed, as stat does) in *st and its flags word
// in *flags, both from one look at the file; returns 0, or -1 with errno set as stat sets it.
int path_status_flags(const char *path, struct stat *st, unsigned long *flags);

// The same for the open file fd, as fstat does.
int fd_status_flags(int fd, struct stat *st, unsigned long *flags);

// Sets the flags word of the file at path; returns 0, or -1 with errno set: EOPNOTSUPP where the
// file system keeps no flags, and for a file that is neither a regular file nor a directory. A
// final symbolic link is not followed (ELOOP): every caller sets a word it read from the name
// itself, and Linux keeps no flags on links. Reading the file must be permitted.
int chflags(const char *path, unsigned long flags);

// Sets the flags word of the open file fd (a regular file or directory); returns 0, or -1 with
// errno set, EOPNOTSUPP where the file system keeps no flags.
int fchflags(int fd, unsigned long flags);

// Parses comma-separated flag names from *text into *set (and, given clear, the "no"-prefixed
// names into *clear); both words start at 0, and a later name overrides an earlier one for the
// same bit. Returns 0 with *text unchanged, or nonzero for an unknown name with *text pointing at
// it, the word cut at its comma. Names: nodump; uchg, uchange, uimmutable; uappnd, uappend; schg,
// schange, simmutable; sappnd, sappend; each with "no" in front to clear, and dump for nonodump.
int strtofflags(char **text, unsigned long *set, unsigned long *clear);
