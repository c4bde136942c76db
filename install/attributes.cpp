// Times, owner, group, permission bits and file flags of an installed file, set through one
// descriptor and only where they differ, then its entry in the metadata log. A new file gets them
// while it is still the temporary, so its name never shows it with other attributes.
#include "install/attributes.h"

#include "install/file_job.h"
#include "install/metalog.h"
#include "install/protected_flags.h"
#include "install/settings.h"
#include "install/temporary.h"
#include "platform/acl.h"
#include "platform/err.h"
#include "platform/keep_errno.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// Gives the kept target back the owner, group, permission bits and flags it had when it was first
// looked at here; each step only where it changed. Protected flags go last, since they forbid the
// others.
void restore_kept_target(const file_job *job)
{
    const file_status &was = job->kept_status;
    // Nothing was changed before the first look, which records the file's type among the rest.
    if (was.st.st_mode == 0)
        return;
    struct stat now;
    unsigned long flags;
    if (fd_status_flags(job->work_fd, &now, &flags) != 0)
        return;
    if ((flags & protected_flags) != 0 && fchflags(job->work_fd, flags & ~protected_flags) == 0)
        flags &= ~protected_flags;
    // What cannot be given back is left as it is: the report that follows names the failure.
    if (now.st_uid != was.st.st_uid || now.st_gid != was.st.st_gid) {
        [[maybe_unused]] int ignored = fchown(job->work_fd, was.st.st_uid, was.st.st_gid);
    }
    // A change of owner clears the set-id bits, so the bits are set after it.
    if (fstat(job->work_fd, &now) == 0 && (now.st_mode & 07777) != (was.st.st_mode & 07777))
        (void)fchmod(job->work_fd, was.st.st_mode & 07777);
    if (flags != was.flags)
        (void)fchflags(job->work_fd, was.flags);
}

// Clean-up before a fatal report once the installed file holds the target name: removes that name
// in the job's directory, then reports as err does and exits with status. The counterpart of
// err_removing_temporary (install/temporary.h) for the time after the rename.
[[noreturn]] __attribute__((format(printf, 3, 4))) void
err_removing_target(const file_job *job, int status, const char *format, ...)
{
    unlinkat_keeping_errno(job->dir_fd, job->target_base, 0);
    va_list args;
    va_start(args, format);
    verr(status, format, args);
}

// A temporary goes; a file renamed under the target name that cannot be given its attributes loses
// the name; a kept target gets back what was changed on it and stays as it was.
[[noreturn]] void fail_setting(const file_job *job, const char *format)
{
    if (job->keep_target) {
        keeping_errno([job] { restore_kept_target(job); });
        err(EX_OSERR, format, job->target);
    }
    if (job->renamed)
        err_removing_target(job, EX_OSERR, format, job->target);
    err_removing_temporary(EX_OSERR, format, job->target);
}

// The flags word the file is to have, and whether it is to be set at all.
bool wanted_flags(const file_job *job, unsigned long current, unsigned long *wanted)
{
    if ((job->options & APPLY_FLAGS) != 0) {
        *wanted = job->fset;
        return true;
    }
    *wanted = job->source_status.flags & ~UF_NODUMP;
    return *wanted != current;
}

// Sets word through the working descriptor; a file system that keeps no flags is only warned
// about, any other refusal ends the run.
void set_flags(const file_job *job, unsigned long word, bool must)
{
    if (fchflags(job->work_fd, word) == 0)
        return;
    if (errno == EOPNOTSUPP && must)
        warn("%s: chflags", job->target);
    else if (must)
        fail_setting(job, "%s: chflags");
}

void apply_flags(file_job *job, unsigned long current)
{
    unsigned long wanted;
    if (!wanted_flags(job, current, &wanted))
        return;
    bool must = (job->options & APPLY_FLAGS) != 0;
    // A temporary with the immutable or append-only flag could not be renamed into place.
    if (!job->keep_target && (wanted & protected_flags) != 0) {
        job->later_flags = wanted;
        unsigned long now = wanted & ~protected_flags;
        if (now != current && fchflags(job->work_fd, now) != 0 && errno != EOPNOTSUPP && must)
            fail_setting(job, "%s: chflags");
        return;
    }
    set_flags(job, wanted, must);
}

} // namespace

void apply_attributes(file_job *job)
{
    // A new file is given its mode below; what it inherited would still let others write it.
    if (!job->keep_target && job->drop_acls && remove_acls(job->work_fd) != 0)
        fail_setting(job, "%s: chmod");
    if (!job->keep_target && settings.preserve_times && !job->null_source) {
        job->applied_times[0] = job->source_status.st.st_atim;
        job->applied_times[1] = job->source_status.st.st_mtim;
        job->times_applied = true;
    }
    if (!job->keep_target && job->times_applied)
        futimens(job->work_fd, job->applied_times);

    // The old target's status stays in the job for the replacement that follows.
    struct stat st;
    unsigned long flags;
    if (fd_status_flags(job->work_fd, &st, &flags) != 0)
        fail_setting(job, "%s");
    job->kept_status = {st, flags};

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
                fail_setting(job, "%s: chown/chgrp");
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
            fail_setting(job, "%s: chmod");
    }
    if (!job->null_source && !settings.unprivileged)
        apply_flags(job, flags);
}

void apply_later_flags(file_job *job)
{
    if (job->later_flags != 0)
        set_flags(job, job->later_flags, (job->options & APPLY_FLAGS) != 0);
}

void finish_file(file_job *job)
{
    // Only the log needs the installed file's size and times.
    struct stat st {};
    if (settings.metalog != nullptr)
        fstat(job->work_fd, &st);
    close(job->work_fd);
    if (job->target_fd >= 0)
        close(job->target_fd);
    if (!job->null_source)
        close(job->source_fd);

    // Where no times were set, the log records the times the installed file has.
    struct timespec recorded[2] = {st.st_atim, st.st_mtim};
    const struct timespec *times = job->times_applied ? job->applied_times : recorded;
    append_log_entry(
        make_log_entry(job->target, "file", times, nullptr, job->digest_text, st.st_size));
    free(job->digest_text);
    job->digest_text = nullptr;
}
