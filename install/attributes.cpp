// Owner, group, permission bits and file flags of an installed file, set through one descriptor
// and only where they differ, then its entry in the metadata log.
#include "install/install.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdlib>
#include <sysexits.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail_removing_target(const file_job *job, const char *format)
{
    remove_keeping_errno(job->target);
    err(EX_OSERR, format, job->target);
}

void apply_flags(const file_job *job, unsigned long current)
{
    if ((job->options & APPLY_FLAGS) != 0) {
        if (fchflags(job->work_fd, job->fset) == 0)
            return;
        if (errno == EOPNOTSUPP)
            warn("%s: chflags", job->target);
        else
            fail_removing_target(job, "%s: chflags");
        return;
    }
    unsigned long wanted = job->source_status.flags & ~UF_NODUMP;
    if (wanted != current)
        fchflags(job->work_fd, wanted);
}

}  // namespace

void apply_attributes(file_job *job)
{
    struct stat &st = job->target_status.st;
    if (fstat(job->work_fd, &st) != 0)
        fail_removing_target(job, "%s");
    unsigned long flags = 0;
    if (fd_file_flags(job->work_fd, &flags) != 0)
        flags = 0;
    job->target_status.flags = flags;

    bool owner_differs = (settings.gid != static_cast<gid_t>(-1) && settings.gid != st.st_gid) ||
                         (settings.uid != static_cast<uid_t>(-1) && settings.uid != st.st_uid);
    bool mode_differs = settings.mode != (st.st_mode & 07777);
    if (!settings.unprivileged) {
        // The word compared with the source's below must be the one the file has now.
        if ((owner_differs || mode_differs) && (flags & protected_flags) != 0 &&
            fchflags(job->work_fd, flags & ~protected_flags) == 0)
            flags &= ~protected_flags;
        if (owner_differs) {
            if (fchown(job->work_fd, settings.uid, settings.gid) != 0)
                fail_removing_target(job, "%s: chown/chgrp");
            // Linux clears the set-id bits on a change of owner, also for root, so a file that
            // had the wanted mode before may no longer have it.
            struct stat after;
            if (fstat(job->work_fd, &after) == 0) {
                st.st_mode = after.st_mode;
                mode_differs = settings.mode != (st.st_mode & 07777);
            }
        }
    }
    if (mode_differs) {
        mode_t mode = settings.unprivileged ? settings.mode & 0777 : settings.mode;
        if (fchmod(job->work_fd, mode) != 0)
            fail_removing_target(job, "%s: chmod");
    }
    if (!job->null_source && !settings.unprivileged)
        apply_flags(job, flags);

    close(job->work_fd);
    if (!job->null_source)
        close(job->source_fd);

    // Where no times were set, the log records the times the installed file has.
    struct timespec recorded[2] = {st.st_atim, st.st_mtim};
    const struct timespec *times = job->times_applied ? job->applied_times : recorded;
    append_log_entry(job->target, "file", times, nullptr, job->digest_text, st.st_size);
    free(job->digest_text);
    job->digest_text = nullptr;
}
