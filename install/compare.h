// Compare-first: whether an equal target may stay, and comparing the contents of two open files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Files larger than this are never compared.
inline constexpr off_t COMPARE_LIMIT = 16 * 1024 * 1024;

// Zero when the two open files have equal contents, nonzero when they differ or cannot be compared
// (sizes differ, a is larger than COMPARE_LIMIT, a read fails or comes up short). Reads nothing
// when the sizes alone decide; otherwise leaves both at offset 0. When equal, a digest kind is
// chosen and *digest_text is null, sets it to the digest of a's contents (the caller owns it);
// never touches *digest_text otherwise. Ends the process with status 1 when its buffers cannot be
// allocated.
int contents_differ(int fd_a, off_t size_a, int fd_b, off_t size_b, char **digest_text);

// True when an existing target whose contents equal the new ones may stay in place (-C, -p): a
// regular file with one link whose owner is the -o owner and whose group is the -g group, where
// those are given (under -U, whatever they are), to which the installation adds no set-user-id or
// set-group-id bit, and whose group and others may write it only where the installed mode lets
// them (write that an ACL gives counting as its group's). Any other target is replaced through a
// temporary, as a different one is.
bool may_keep_target(const struct stat *st);
