#include "platform/append_file.h"

#include "platform/error_codes.h"
#include "platform/inherited_acl.h"
#include "platform/place.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Non-blocking, so that a FIFO without a reader fails at once (ENXIO) and a device does not wait
// for a carrier; without a controlling terminal, so that a terminal opened here never becomes one.
constexpr int APPEND_OPEN_FLAGS = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// How often a name that goes away between the exclusive creation and the open of the file found
// there is tried again, before the open reports that it is missing.
constexpr int VANISHED_NAME_TRIES = 8;

bool owned_by_root_or_self(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

// 0 when a file of this type and owner may be appended to, else the error code that refuses it
// (a directory never gets here: the kernel refuses to open one for writing, EISDIR).
// A FIFO is taken only from root or the effective user: another's reader would be fed root's
// output, or could stop reading to hold the writer.
int type_refusal(const struct stat &file, append_kinds kinds)
{
    if (S_ISREG(file.st_mode))
        return 0;
    if (kinds == append_kinds::regular_devices_or_fifos && S_ISCHR(file.st_mode))
        return 0;
    if (kinds == append_kinds::regular_devices_or_fifos && S_ISFIFO(file.st_mode))
        return owned_by_root_or_self(file.st_uid) ? 0 : EPERM;
    return EFTYPE;
}

// 0 when the file's links let it be used, else EMLINK. Another name of a file can be put in any
// directory its writers share with the file's file system: a second name is taken only for a
// file of the effective user found where no one else could have put that name.
int link_refusal(const struct stat &file, const struct stat &directory)
{
    if (file.st_nlink <= 1)
        return 0;
    if (file.st_uid == geteuid() && writable_by_root_and_self_alone(directory))
        return 0;
    return EMLINK;
}

// 0 when the regular file may be appended to as far as its owner goes, else EPLANTEDFILE. A file
// of an account other than root, the effective user and the directory's owner, found where
// others may write the directory or where everyone can change what stands at its name, may have
// been put there by anyone beforehand, to read and rewrite what is appended. Elsewhere a file of
// another account (a service's log made by a rotation) is that account's own.
int planted_refusal(const struct stat &file, int dir_fd, const struct stat &directory)
{
    if (!S_ISREG(file.st_mode) || owned_by_root_or_self(file.st_uid) ||
        file.st_uid == directory.st_uid)
        return 0;
    if ((directory.st_mode & S_IWOTH) != 0 || name_place(dir_fd, file).kind == place_kind::everyone)
        return EPLANTEDFILE;
    return 0;
}

// The reason to report when the open failed with ENXIO: the open gives it for a FIFO without a
// reader (and a socket, or a device with no driver), before its owner or type could be looked
// at. One look at what the name leads to, opening nothing, gives the reason the same file would
// get with a reader.
int reason_for_no_reader(const char *path, append_kinds kinds)
{
    unique_fd fd{trusted_open(path, O_PATH, 0)};
    struct stat file;
    if (!fd || fstat(fd.get(), &file) != 0)
        return ENXIO;
    int refusal = type_refusal(file, kinds);
    return refusal != 0 ? refusal : ENXIO;
}

// Of the open's flags, F_SETFL changes only O_APPEND and O_NONBLOCK: this keeps the one, clears
// the other.
int make_blocking(int fd)
{
    return fcntl(fd, F_SETFL, O_APPEND);
}

// True when the file open as fd, reached through a final link to a missing file, may have been
// made by this open: the effective user's, empty and with a single name.
bool may_be_new(int fd)
{
    struct stat file;
    return fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid() &&
           file.st_size == 0 && file.st_nlink == 1;
}

// Creates name in dir_fd exclusively, never through a link, so that the file is known to be new;
// made with acls in mind (inherited_acl.h). Returns the descriptor, or -1 with errno set (EEXIST
// for a name that stands already, a link included).
int create_new(int dir_fd, const char *name, mode_t mode, new_name_acls acls)
{
    bool dropping = acls == new_name_acls::dropped;
    unique_fd fd{openat(dir_fd, name, APPEND_OPEN_FLAGS | O_CREAT | O_EXCL | O_NOFOLLOW,
                        dropping ? restricted_creation_mode(mode) : mode)};
    if (fd && dropping && drop_inherited_acls(fd.get(), mode) != 0)
        return -1;
    return fd.release();
}

// Creates, through the final link name in dir_fd, the missing file it leads to, where the rule
// lets the link lead anywhere. Where that file is made is seen only once it is: it is made with
// its owner's bits alone, and then, when it is new, rid of what it inherited where that was
// another account's choice and given mode.
int create_through_link(int dir_fd, const char *name, mode_t mode, unique_fd *holder)
{
    int holder_fd;
    unique_fd fd{trusted_openat_with_holder(dir_fd, name, APPEND_OPEN_FLAGS | O_CREAT,
                                            restricted_creation_mode(mode), &holder_fd)};
    holder->reset(holder_fd);
    if (!fd || !may_be_new(fd.get()))
        return fd.release();
    int settled = acls_of_new_names(holder_fd) == new_name_acls::dropped
                      ? drop_inherited_acls(fd.get(), mode)
                      : set_created_mode(fd.get(), mode);
    return settled == 0 ? fd.release() : -1;
}

// Opens the last name of an appending open in dir_fd, and the directory the file is found in. A
// new file is made exclusively, so that it is known to be new; an existing one is opened without
// O_CREAT, so that the checks of open_for_appending alone judge it, whatever the kernel's
// protected-files setting says of files in sticky directories; a final link to a missing file
// creates it as the rule allows.
int open_last_name(int dir_fd, const char *name, mode_t mode, unique_fd *holder)
{
    new_name_acls acls = acls_of_new_names(dir_fd);
    for (int tries = 0; tries < VANISHED_NAME_TRIES; ++tries) {
        unique_fd fd{create_new(dir_fd, name, mode, acls)};
        if (fd) {
            holder->reset(openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            return *holder ? fd.release() : -1;
        }
        if (errno != EEXIST)
            return -1;
        int holder_fd;
        fd.reset(trusted_openat_with_holder(dir_fd, name, APPEND_OPEN_FLAGS, 0, &holder_fd));
        holder->reset(holder_fd);
        if (fd || errno != ENOENT)
            return fd.release();
        struct stat there;
        if (fstatat(dir_fd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode))
            return create_through_link(dir_fd, name, mode, holder);
    }
    errno = ENOENT;
    return -1;
}

} // namespace

int open_for_appending(const char *path, mode_t mode, append_kinds kinds)
{
    const char *name;
    unique_fd dir{trusted_parent(path, &name)};
    if (!dir)
        return -1;
    unique_fd holder;
    unique_fd fd{open_last_name(dir.get(), name, mode, &holder)};
    if (!fd) {
        if (errno == ENXIO)
            errno = reason_for_no_reader(path, kinds);
        return -1;
    }
    struct stat file;
    struct stat directory;
    if (fstat(fd.get(), &file) != 0 || fstat(holder.get(), &directory) != 0)
        return -1;
    int refusal = type_refusal(file, kinds);
    if (refusal == 0)
        refusal = link_refusal(file, directory);
    if (refusal == 0)
        refusal = planted_refusal(file, holder.get(), directory);
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    // A FIFO or device stays non-blocking: the description is the opener's own, so the flag
    // reaches no other process.
    if (S_ISREG(file.st_mode) && make_blocking(fd.get()) != 0)
        return -1;
    return fd.release();
}
