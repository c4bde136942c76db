#include "platform/append_file.h"

#include "platform/error_codes.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Non-blocking, so that a FIFO without a reader fails at once (ENXIO) and a device does not wait
// for a carrier; without a controlling terminal, so that a terminal opened here never becomes one.
constexpr int APPEND_OPEN_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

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

} // namespace

int open_for_appending(const char *path, mode_t mode, append_kinds kinds)
{
    struct stat directory;
    unique_fd fd{trusted_open_with_directory(path, APPEND_OPEN_FLAGS, mode, &directory)};
    if (!fd) {
        if (errno == ENXIO)
            errno = reason_for_no_reader(path, kinds);
        return -1;
    }
    struct stat file;
    if (fstat(fd.get(), &file) != 0)
        return -1;
    int refusal = type_refusal(file, kinds);
    if (refusal == 0)
        refusal = link_refusal(file, directory);
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    if (make_blocking(fd.get()) != 0)
        return -1;
    return fd.release();
}
