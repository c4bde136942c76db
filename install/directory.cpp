// Directory creation for -d: every missing directory along an operand, then the operand's owner,
// group and mode, then its log entry. The walk holds a descriptor of each directory it has
// reached and works relative to it, so no name is resolved twice: an existing component is
// entered under the link rule, a missing one is made in its parent, and the attributes go to the
// operand's own descriptor.
#include "install/directory.h"

#include "install/metalog.h"
#include "install/settings.h"
#include "platform/err.h"
#include "platform/path_fd.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// A search-only descriptor: entering a directory needs no permission to read it.
constexpr int DIRECTORY_OPEN_FLAGS = O_PATH | O_CLOEXEC;

void require_directory(int fd, const char *prefix)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        err(EX_OSERR, "stat %s", prefix);
    if (!S_ISDIR(status.st_mode))
        errx(EX_OSERR, "%s exists but is not a directory", prefix);
}

// Returns a descriptor of the directory name in dir_fd, creating it when it is missing; prefix is
// the operand up to and including name, for the reports.
int enter_prefix(int dir_fd, const char *name, const char *prefix)
{
    int fd = trusted_openat(dir_fd, name, DIRECTORY_OPEN_FLAGS, 0);
    if (fd == -1) {
        if (errno != ENOENT)
            err(EX_OSERR, "stat %s", prefix);
        if (mkdirat(dir_fd, name, 0755) == 0) {
            if (settings.verbose)
                std::printf("install: mkdir %s\n", prefix);
        } else if (errno != EEXIST) {
            err(EX_OSERR, "mkdir %s", prefix);
        }
        // Made now, or by another process meanwhile: either way it is entered as any other.
        fd = trusted_openat(dir_fd, name, DIRECTORY_OPEN_FLAGS, 0);
        if (fd == -1)
            err(EX_OSERR, "stat %s", prefix);
    }
    require_directory(fd, prefix);
    return fd;
}

// Moves the walk from *dir_fd into the component that starts at name and ends the prefix path.
// An empty component ("a//b", "a/") stays in the same directory. The walk owns the directory it
// holds; AT_FDCWD, where a relative walk starts, is no descriptor and is never closed.
void walk_into(unique_fd *dir_fd, const char *name, const char *path)
{
    if (*name == '\0')
        return;
    dir_fd->reset(enter_prefix(dir_fd->get(), name, path));
}

int open_start(const char *path)
{
    if (path[0] != '/')
        return AT_FDCWD;
    int fd = open("/", DIRECTORY_OPEN_FLAGS | O_DIRECTORY);
    if (fd == -1)
        err(EX_OSERR, "stat /");
    return fd;
}

void set_attributes(int fd, const char *path)
{
    if (settings.uid != static_cast<uid_t>(-1) || settings.gid != static_cast<gid_t>(-1)) {
        if (fd_change_owner(fd, settings.uid, settings.gid) != 0)
            warn("chown %u:%u %s", settings.uid, settings.gid, path);
    }
    if (fd_change_mode(fd, settings.mode) != 0)
        warn("chmod %o %s", static_cast<unsigned>(settings.mode), path);
}

} // namespace

void create_directory_path(char *path)
{
    // The empty path names no directory and cannot be made.
    if (*path == '\0')
        errc(EX_OSERR, ENOENT, "mkdir %s", path);
    unique_fd dir_fd(open_start(path));
    // Each slash after the first character ends a prefix; the path is cut there while it is made.
    char *component = path + (*path == '/');
    for (char *p = path + 1; *p != 0; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        walk_into(&dir_fd, component, path);
        *p = '/';
        component = p + 1;
    }
    walk_into(&dir_fd, component, path);
    // A relative operand starts with a component of its own, so dir_fd is the operand's.
    if (!settings.unprivileged)
        set_attributes(dir_fd.get(), path);
    append_log_entry(make_log_entry(path, "dir", nullptr, nullptr, nullptr, 0));
}
