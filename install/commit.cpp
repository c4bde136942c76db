// Putting the filled temporary in the target's place: the backup and the one rename, all in the
// target's directory as resolved once.
#include "install/commit.h"

#include "install/attributes.h"
#include "install/file_job.h"
#include "install/path_buffer.h"
#include "install/protected_flags.h"
#include "install/settings.h"
#include "install/temporary.h"
#include "platform/err.h"
#include "platform/keep_errno.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// Gives the old target back the protected flags that were cleared to let it be linked.
void restore_protected_flags(const file_job *job)
{
    unsigned long recorded = job->target_status.flags;
    if (job->target_fd >= 0 && (recorded & protected_flags) != 0)
        keeping_errno([job, recorded] { fchflags(job->target_fd, recorded); });
}

// How often the backup's link is made again when the target it was to name lost its last name
// meanwhile: another run replacing the same target between the lookup of the name and the link.
constexpr int BACKUP_LINK_TRIES = 100;

// Links the file now at the target name under link_name, a fresh temporary name beside it (the
// six X replaced). Returns 0, or -1 with errno set.
int link_backup(const file_job *job, char *link_name)
{
    for (int tries = 1;; ++tries) {
        if (link_unique_temporary(job->dir_fd, job->target_base, link_name) == 0)
            return 0;
        if (errno != ENOENT || tries == BACKUP_LINK_TRIES)
            return -1;
    }
}

// True when something stands at the backup name: what a failed rename could not replace.
bool backup_stands(const file_job *job, const char *backup_base)
{
    struct stat status;
    return fstatat(job->dir_fd, backup_base, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The file at the target name becomes the backup in one step: linked under a temporary name in
// the target's directory, which is then renamed over the backup name. The backup name so always
// holds the old backup or the new one, whatever ends the run in between, and concurrent runs
// replacing the same target each leave a whole file there that was at the target name before.
void keep_backup(const file_job *job)
{
    path_buffer backup;
    if (join_path(backup, {job->target, settings.backup_suffix}) != 0)
        errx_removing_temporary(EX_OSERR, "%s: backup filename too long", job->target);
    const char *backup_base = backup + (job->target_base - job->target);
    if (settings.verbose)
        printf("install: %s -> %s\n", job->target, backup);
    char link_name[] = "INS@XXXXXX";
    static_assert(sizeof link_name == sizeof TEMP_TEMPLATE);
    if (link_backup(job, link_name) != 0) {
        restore_protected_flags(job);
        err_removing_temporary(EX_OSERR, "link: %s to %s", job->target, backup);
    }
    temporary_hold_signals();
    if (renameat(job->dir_fd, link_name, job->dir_fd, backup_base) != 0) {
        // What stands at the name and cannot be replaced is the old backup that could not be
        // removed; otherwise the new one could not be made there.
        int error = errno;
        bool stands = backup_stands(job, backup_base);
        // Before the flags come back: no name of an immutable file can be removed.
        unlinkat(job->dir_fd, link_name, 0);
        temporary_link_gone();
        restore_protected_flags(job);
        errno = error;
        if (stands)
            err_removing_temporary(EX_OSERR, "unlink: %s", backup);
        err_removing_temporary(EX_OSERR, "link: %s to %s", job->target, backup);
    }
    // Renaming a name onto another name of the same file leaves both.
    unlinkat(job->dir_fd, link_name, 0);
    temporary_link_gone();
}

} // namespace

void replace_target(file_job *job)
{
    // Only the file examined has its flags cleared; a name swapped since is not touched.
    if (job->target_fd >= 0 && (job->target_status.flags & protected_flags) != 0)
        fchflags(job->target_fd, job->target_status.flags & ~protected_flags);
    if (job->target_exists && settings.make_backup)
        keep_backup(job);
    if (settings.verbose)
        printf("install: %s -> %s\n", job->source, job->target);
    if (renameat(job->temp_dir_fd, job->temp_base, job->dir_fd, job->target_base) != 0)
        err_removing_temporary(EX_OSERR, "rename: %s to %s", job->temp_name, job->target);
    job->renamed = true;
    temporary_gone();
    // Whatever the strip program left beside the file in a private directory goes with it.
    remove_temporary_directory();
    apply_later_flags(job);
    // The new name is stable only once the directory holding it is.
    if (settings.safe_copy && fsync(job->dir_fd) != 0 && errno != EBADF && errno != EINVAL)
        err(EX_OSERR, "fsync failed for %s", job->target);
}
