// After stripping: the stripped temporary is looked at afresh, flushed and digested through the
// descriptor accepted, and, under compare-first, measured against the old target once more.
#include "install/stripped_compare.h"

#include "install/compare.h"
#include "install/digest.h"
#include "install/file_job.h"
#include "install/settings.h"
#include "install/temporary.h"
#include "platform/error_codes.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// Compares the stripped temporary with the old target, the file examined before. An equal target
// is kept only where may_keep_target allows; otherwise this name gets an equal new file that
// looks as old as it where the target has several names (which keep the old file); a target
// refused for its owner or for a set-id bit counts as different.
void compare_with_target(file_job *job, const struct stat *temp_status)
{
    if (job->target_fd < 0)
        errc_removing_temporary(EX_OSERR, job->target_error, "%s", job->target);
    const struct stat &old = job->target_status.st;
    if (contents_differ(job->temp_fd, temp_status->st_size, job->target_fd, old.st_size,
                        &job->digest_text) == 0) {
        if (may_keep_target(&old)) {
            unlinkat(job->temp_dir_fd, job->temp_base, 0);
            temporary_gone();
            remove_temporary_directory();
            close(job->temp_fd);
            job->temp_fd = -1;
            job->keep_target = true;
            job->work_fd = job->target_fd;
            job->target_fd = -1;
            return;
        }
        if (old.st_nlink != 1) {
            job->applied_times[0] = old.st_atim;
            job->applied_times[1] = old.st_mtim;
            job->times_applied = true;
        }
    }
    job->work_fd = job->temp_fd;
    job->temp_fd = -1;
}

} // namespace

void recheck_stripped(file_job *job)
{
    // The strip program may have put a new file under the temporary's name; only a file it could
    // have made for us is taken, never a link or a name of some other file.
    close(job->temp_fd);
    job->temp_fd =
        openat(job->temp_dir_fd, job->temp_base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (job->temp_fd < 0)
        err_removing_temporary(EX_OSERR, "stripping %s", job->target);
    struct stat temp_status;
    if (fstat(job->temp_fd, &temp_status) != 0)
        err_removing_temporary(EX_OSERR, "%s", job->temp_name);
    if (!S_ISREG(temp_status.st_mode) || temp_status.st_uid != geteuid() ||
        temp_status.st_nlink != 1)
        errc_removing_temporary(EX_OSERR, EFTYPE, "stripping %s", job->target);
    // From here on the file accepted is reached through its descriptor only: by now its name may
    // lead anywhere the strip program, or whoever can write the directory, made it lead.
    if (settings.safe_copy && fsync(job->temp_fd) != 0)
        err_removing_temporary(EX_OSERR, "fsync failed for %s", job->temp_name);
    // A digest the copy left describes the bytes before stripping.
    free(job->digest_text);
    job->digest_text = nullptr;
    if (job->target_exists && settings.compare_first && S_ISREG(job->target_status.st.st_mode)) {
        compare_with_target(job, &temp_status);
    } else {
        job->work_fd = job->temp_fd;
        job->temp_fd = -1;
    }
    // A comparison that found the contents equal took the digest in its pass; otherwise the file
    // to be installed is read for it here, once.
    if (job->digest_text == nullptr)
        job->digest_text = fd_digest_hex(job->work_fd);
}
