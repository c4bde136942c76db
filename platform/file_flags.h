// File flags: a word of flags per file, some of which forbid changing, renaming or removing it,
// kept on Linux in the inode flags. Only the bits named here are mapped; every other Linux inode
// flag of a file is kept as it is whenever flags are set.
#pragma once

#include <sys/types.h>

inline constexpr unsigned long UF_NODUMP = 0x1;         // not to be dumped; never copied from a source
inline constexpr unsigned long UF_IMMUTABLE = 0x2;      // may not be changed (user form)
inline constexpr unsigned long UF_APPEND = 0x4;         // may only be appended to (user form)
inline constexpr unsigned long SF_IMMUTABLE = 0x20000;  // may not be changed (system form)
inline constexpr unsigned long SF_APPEND = 0x40000;     // may only be appended to (system form)

// Stores the flags word of the file at path (the link itself when follow is false, as lstat does)
// in *flags; returns 0, or -1 with errno set. A file system without flags reports a word of 0.
int path_file_flags(const char *path, bool follow, unsigned long *flags);

// Stores the flags word of the open file fd in *flags; returns 0, or -1 with errno set.
int fd_file_flags(int fd, unsigned long *flags);

// Sets the flags word of the file at path (following links); returns 0, or -1 with errno set,
// EOPNOTSUPP where the file system keeps no flags.
int chflags(const char *path, unsigned long flags);

// Sets the flags word of the open file fd; returns 0, or -1 with errno set, EOPNOTSUPP where the
// file system keeps no flags.
int fchflags(int fd, unsigned long flags);

// Parses comma-separated flag names from *text into *set (and, given clear, the "no"-prefixed
// names into *clear). Returns 0, or nonzero for an unknown name with *text left pointing at it.
int strtofflags(char **text, unsigned long *set, unsigned long *clear);
