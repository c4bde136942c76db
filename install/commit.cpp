// Putting the filled temporary in the target's place: the backup, the one rename, and the times.
#include "install/install.h"
#include "platform/err.h"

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
    if ((recorded & protected_flags) != 0) {
        int saved = errno;
        chflags(job->target, recorded);
        errno = saved;
    }
}

void keep_backup(const file_job *job)
{
    char backup[PATH_BUFFER_SIZE];
    int length = snprintf(backup, sizeof backup, "%s%s", job->target, settings.backup_suffix);
    if (length < 0 || static_cast<size_t>(length) >= sizeof backup) {
        unlink(job->temp_name);
        errx(EX_OSERR, "%s: backup filename too long", job->target);
    }
    if (settings.verbose)
        printf("install: %s -> %s\n", job->target, backup);
    if (unlink(backup) != 0 && errno != ENOENT) {
        restore_protected_flags(job);
        remove_keeping_errno(job->temp_name);
        err(EX_OSERR, "unlink: %s", backup);
    }
    if (link(job->target, backup) != 0) {
        remove_keeping_errno(job->temp_name);
        restore_protected_flags(job);
        err(EX_OSERR, "link: %s to %s", job->target, backup);
    }
}

}  // namespace

void replace_target(file_job *job)
{
    if (job->target_exists && (job->target_status.flags & protected_flags) != 0)
        chflags(job->target, job->target_status.flags & ~protected_flags);
    if (job->target_exists && settings.make_backup)
        keep_backup(job);
    if (settings.verbose)
        printf("install: %s -> %s\n", job->source, job->target);
    if (rename(job->temp_name, job->target) != 0) {
        remove_keeping_errno(job->temp_name);
        err(EX_OSERR, "rename: %s to %s", job->temp_name, job->target);
    }
    close(job->work_fd);
    job->work_fd = open(job->target, O_RDONLY | O_CLOEXEC);
    if (job->work_fd < 0)
        err(EX_OSERR, "%s", job->target);
    if (settings.preserve_times && !job->null_source) {
        job->applied_times[0] = job->source_status.st.st_atim;
        job->applied_times[1] = job->source_status.st.st_mtim;
        job->times_applied = true;
        utimensat(AT_FDCWD, job->target, job->applied_times, 0);
    }
}
