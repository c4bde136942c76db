// After stripping: the stripped temporary is looked at afresh and, under compare-first, measured
// against the old target once more.
#include "install/install.h"
#include "platform/err.h"

#include <cstdlib>
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// Compares the stripped temporary with the old target; the target's descriptor becomes the
// working descriptor either way.
void compare_with_target(file_job *job)
{
    int target_fd = open(job->target, O_RDONLY | O_CLOEXEC);
    if (target_fd < 0)
        err(EX_OSERR, "%s", job->target);
    struct stat temp_status;
    if (fstat(job->temp_fd, &temp_status) != 0) {
        remove_keeping_errno(job->temp_name);
        err(EX_OSERR, "%s", job->temp_name);
    }
    const struct stat &old = job->target_status.st;
    if (contents_differ(job->temp_fd, temp_status.st_size, target_fd, old.st_size,
                        &job->digest_text) == 0) {
        if (old.st_nlink == 1) {
            unlink(job->temp_name);
            job->keep_target = true;
        } else {
            // The target's other names keep the old file; this name gets an equal new one that
            // looks as old as it.
            job->applied_times[0] = old.st_atim;
            job->applied_times[1] = old.st_mtim;
            job->times_applied = true;
            utimensat(AT_FDCWD, job->temp_name, job->applied_times, 0);
        }
    }
    close(job->temp_fd);
    job->temp_fd = -1;
    job->work_fd = target_fd;
}

}  // namespace

void recheck_stripped(file_job *job)
{
    // The strip program may have put a new file under the temporary's name.
    close(job->temp_fd);
    job->temp_fd = open(job->temp_name, O_RDONLY | O_CLOEXEC);
    if (job->temp_fd < 0)
        err(EX_OSERR, "stripping %s", job->target);
    if (job->target_exists && settings.compare_first && S_ISREG(job->target_status.st.st_mode)) {
        compare_with_target(job);
        return;
    }
    free(job->digest_text);
    job->digest_text = file_digest_hex(job->temp_name);
    job->work_fd = job->temp_fd;
    job->temp_fd = -1;
}
