// The ACLs a new file or directory inherits from the default ACL of the directory it is made in.
// Where only root and the effective user can change what stands at the new name (a held place,
// place.h), the default ACL is the choice of whoever set it there, and the new object keeps what
// the kernel gives it. Anywhere else another account may have set that default ACL on its own
// directory, so a new object of ours would be writable by that account whatever mode it is given:
// what it inherited is removed through its own descriptor and it gets exactly the mode asked for.
#pragma once

#include <sys/types.h>

// What becomes of the ACLs that a new name in a directory inherits.
enum class new_name_acls {
    none,      // nothing to inherit: the directory has no default ACL, and only root or the
               // effective user could give it one
    inherited, // the new name stands in a held place: what it inherits is kept
    dropped,   // another account could have chosen what it inherits: removed once it is made
};

// What becomes of the ACLs inherited by what the effective user makes under a new name in the
// directory open as dir_fd (any descriptor of it, O_PATH included, or AT_FDCWD). A directory that
// cannot be looked at counts as dropped. Costs two system calls for a directory of root or the
// effective user that can be read and has no default ACL; works out the place otherwise.
new_name_acls acls_of_new_names(int dir_fd);

// The mode to make an object with whose ACLs are dropped, before drop_inherited_acls gives it
// mode: its owner's bits alone, so that no entry it inherited lets another account open it
// meanwhile (the inherited mask is the group bits, none).
mode_t restricted_creation_mode(mode_t mode);

// Gives the object open as fd the permission bits mode less the umask, where they differ: the
// mode its creation asked for, as the kernel gives it where no ACL is inherited. Returns 0, or -1
// with errno set.
int set_created_mode(int fd, mode_t mode);

// Removes the access ACL of the object open as fd (for reading or writing) and, for a directory,
// its default ACL, then gives it mode as set_created_mode does. Returns 0, or -1 with errno set.
int drop_inherited_acls(int fd, mode_t mode);
