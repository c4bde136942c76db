// Directory creation for -d: every missing directory along an operand, then the operand's owner,
// group and mode, then its log entry.
#include "install/install.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

void require_directory(const char *prefix, const struct stat *status)
{
    if (!S_ISDIR(status->st_mode))
        errx(EX_OSERR, "%s exists but is not a directory", prefix);
}

// Makes sure the prefix is a directory, creating it when it is missing.
void make_prefix(const char *prefix)
{
    struct stat status;
    if (stat(prefix, &status) == 0) {
        require_directory(prefix, &status);
        return;
    }
    if (errno != ENOENT)
        err(EX_OSERR, "stat %s", prefix);
    if (mkdir(prefix, 0755) == 0) {
        if (settings.verbose)
            std::printf("install: mkdir %s\n", prefix);
        return;
    }
    // Another process may have made it between the stat and the mkdir: fine if it is a directory.
    if (errno != EEXIST)
        err(EX_OSERR, "mkdir %s", prefix);
    if (stat(prefix, &status) != 0)
        err(EX_OSERR, "stat %s", prefix);
    require_directory(prefix, &status);
}

void set_attributes(const char *path)
{
    if (settings.uid != static_cast<uid_t>(-1) || settings.gid != static_cast<gid_t>(-1)) {
        if (chown(path, settings.uid, settings.gid) != 0)
            warn("chown %u:%u %s", settings.uid, settings.gid, path);
    }
    if (chmod(path, settings.mode) != 0)
        warn("chmod %o %s", static_cast<unsigned>(settings.mode), path);
}

} // namespace

void create_directory_path(char *path)
{
    // Each slash after the first character ends a prefix; the path is cut there while it is made.
    for (char *p = path + (*path != 0); *p != 0; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        make_prefix(path);
        *p = '/';
    }
    make_prefix(path);
    if (!settings.unprivileged)
        set_attributes(path);
    append_log_entry(path, "dir", nullptr, nullptr, nullptr, 0);
}
