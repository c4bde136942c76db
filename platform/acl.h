// POSIX access control lists of a file, read and removed through the kernel's extended attributes
// (system.posix_acl_access, and system.posix_acl_default on a directory), whose binary form is read
// here. A file system without ACLs, and a file without one, count as having none.
//
// Every call takes a descriptor opened for reading or writing: one opened with O_PATH takes no
// extended-attribute call (the kernel answers EBADF). A directory can be opened so through its
// own "." from an O_PATH descriptor of it.
#pragma once

#include <span>

// Removes the access ACL of the file open as fd and, for a directory, its default ACL: what a new
// file inherits from the default ACL of the directory it is made in. The file's mode is left as
// it is (its group bits are the ACL's mask until the mode is set again), so a caller sets the mode
// afterwards and the file then has exactly that mode. Returns 0 (also for a file without an ACL,
// or on a file system without them), or -1 with errno set.
int remove_acls(int fd);

// Returns 1 when the directory open as fd has a default ACL (entries made in it inherit it), 0
// when it has none, or -1 with errno set.
int has_default_acl(int fd);

// Returns 1 when the access ACL of the file open as fd has a named user or named group entry that
// gives write as limited by the ACL's mask, 0 when it has none (or no ACL), or -1 with errno set
// (EINVAL for bytes the kernel's format does not describe). The owner's, owning group's and
// others' entries are the mode's bits, and are not looked at.
int acl_gives_named_write(int fd);

// The same on the bytes of an access ACL as the kernel hands them out: 1, 0, or -1 with errno
// EINVAL when they are no ACL. Pure.
int acl_bytes_give_named_write(std::span<const unsigned char> bytes);
