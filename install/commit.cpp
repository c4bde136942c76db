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

void keep_backup(const file_job *job)
{
    path_buffer backup;
    if (join_path(backup, {job->target, settings.backup_suffix}) != 0)
        errx_removing_temporary(EX_OSERR, "%s: backup filename too long", job->target);
    const char *backup_base = backup + (job->target_base - job->target);
    if (settings.verbose)
        printf("install: %s -> %s\n", job->target, backup);
    if (unlinkat(job->dir_fd, backup_base, 0) != 0 && errno != ENOENT) {
        restore_protected_flags(job);
        err_removing_temporary(EX_OSERR, "unlink: %s", backup);
    }
    if (linkat(job->dir_fd, job->target_base, job->dir_fd, backup_base, 0) != 0) {
        restore_protected_flags(job);
        err_removing_temporary(EX_OSERR, "link: %s to %s", job->target, backup);
    }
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
