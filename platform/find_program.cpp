#include "platform/find_program.h"

#include "platform/error_codes.h"
#include "platform/trusted_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Opens the program at path under the rule, with the directory it was found in, and judges it.
// Returns 0 with *found filled, or -1 with errno set (EACCES for a file that cannot be run,
// EUNSAFEPROGRAM for one that everyone can change).
int open_program(const char *path, found_program *found)
{
    int dir_fd;
    unique_fd fd{trusted_open_in_directory(path, O_PATH, 0, &dir_fd)};
    unique_fd dir{dir_fd};
    if (!fd)
        return -1;
    struct stat status;
    if (fstat(fd.get(), &status) != 0)
        return -1;
    // The kernel refuses to execute anything else, with the same error.
    if (!S_ISREG(status.st_mode)) {
        errno = EACCES;
        return -1;
    }
    // The execute permission as the kernel judges it for the effective user (access lists and
    // mounts without execution included). A kernel that cannot answer through a descriptor
    // leaves it to the start, which then fails with the same error.
    if (faccessat(fd.get(), "", X_OK, AT_EMPTY_PATH | AT_EACCESS) != 0 && errno == EACCES)
        return -1;
    found->where = join_places(name_place(dir.get(), status), file_writers(status, geteuid()));
    if (found->where.kind == place_kind::everyone) {
        errno = EUNSAFEPROGRAM;
        return -1;
    }
    found->fd = std::move(fd);
    return 0;
}

// True for a failure after which the search goes on with the next directory, as the spawn's
// search does: the name is not there, or cannot be run from there.
bool passes_over(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ESTALE ||
           error == ENODEV || error == ETIMEDOUT;
}

} // namespace

int find_program(const char *name, const char *search_path, found_program *found)
{
    size_t name_length = strlen(name);
    if (name_length == 0) {
        errno = ENOENT;
        return -1;
    }
    if (strchr(name, '/') != nullptr)
        return open_program(name, found);
    if (name_length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (search_path == nullptr)
        search_path = DEFAULT_PROGRAM_PATH;
    bool refused_access = false;
    for (const char *entry = search_path;; ++entry) {
        const char *end = strchrnul(entry, ':');
        size_t length = static_cast<size_t>(end - entry);
        char candidate[PATH_MAX];
        // An empty entry is the working directory: the name alone is resolved from there.
        size_t separator = length > 0 ? 1 : 0;
        if (length + separator + name_length < sizeof candidate) {
            memcpy(candidate, entry, length);
            candidate[length] = '/';
            memcpy(candidate + length + separator, name, name_length + 1);
            if (open_program(candidate, found) == 0)
                return 0;
            if (!passes_over(errno))
                return -1;
            refused_access = refused_access || errno == EACCES;
        }
        if (*end == '\0')
            break;
        entry = end;
    }
    errno = refused_access ? EACCES : ENOENT;
    return -1;
}
