// Installing one file: the target name, the checks on source and target, the compare-first
// shortcut and the temporary file, then the hand-over to the commit.
#include "install/install.h"
#include "platform/errors.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

int compose_target_name(char (&buffer)[PATH_BUFFER_SIZE], const char *dir, const char *source)
{
    size_t dir_length = strlen(dir);
    const char *separator = dir_length > 0 && dir[dir_length - 1] == '/' ? "" : "/";
    const char *slash = strrchr(source, '/');
    const char *base = slash != nullptr ? slash + 1 : source;
    int length = snprintf(buffer, sizeof buffer, "%s%s%s", dir, separator, base);
    return length >= 0 && static_cast<size_t>(length) < sizeof buffer ? 0 : -1;
}

int compose_temp_template(char (&buffer)[PATH_BUFFER_SIZE], const char *target)
{
    static constexpr char name[] = "INS@XXXXXX";
    const char *slash = strrchr(target, '/');
    size_t dir_length = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
    // mkstemp needs all six X characters; a template cut short would not name a fresh file.
    if (dir_length + sizeof name > sizeof buffer)
        return -1;
    memcpy(buffer, target, dir_length);
    memcpy(buffer + dir_length, name, sizeof name);
    return 0;
}

void remove_keeping_errno(const char *path)
{
    int saved = errno;
    unlink(path);
    errno = saved;
}

namespace {

// The flags word only matters for the bits it holds, so a file system that keeps none, or a file
// whose flags cannot be read, counts as having none.
unsigned long flags_or_none(const char *path, bool follow)
{
    unsigned long flags = 0;
    return path_file_flags(path, follow, &flags) == 0 ? flags : 0;
}

void check_source(file_job *job)
{
    if (stat(job->source, &job->source_status.st) != 0)
        err(EX_OSERR, "%s", job->source);
    if (!S_ISREG(job->source_status.st.st_mode))
        errc(EX_OSERR, EFTYPE, "%s", job->source);
    job->source_status.flags = flags_or_none(job->source, true);
}

void settle_target_name(file_job *job, const char *target)
{
    if ((job->options & TARGET_IS_DIR) != 0) {
        if (compose_target_name(job->target, target, job->source) != 0) {
            const char *slash = strrchr(job->source, '/');
            size_t length = strlen(target);
            errc(EX_OSERR, ENAMETOOLONG, "%s%s%s", target,
                 length > 0 && target[length - 1] == '/' ? "" : "/",
                 slash != nullptr ? slash + 1 : job->source);
        }
        return;
    }
    // A name longer than the buffer would be cut into the name of some other file.
    if (strlen(target) >= sizeof job->target)
        errc(EX_OSERR, ENAMETOOLONG, "%s", target);
    strcpy(job->target, target);
}

void examine_target(file_job *job)
{
    job->target_exists = lstat(job->target, &job->target_status.st) == 0;
    job->target_status.flags = 0;
}

// Only a regular target is opened for its flags: opening a device or a pipe could block or act.
void check_target_type(file_job *job)
{
    if (!job->target_exists)
        return;
    mode_t type = job->target_status.st.st_mode;
    if (!S_ISREG(type) && !S_ISLNK(type))
        errc(EX_CANTCREAT, EFTYPE, "%s", job->target);
    if (S_ISREG(type))
        job->target_status.flags = flags_or_none(job->target, false);
}

// True when the existing target already holds the new contents; it then stays open as the
// working descriptor.
bool target_is_current(file_job *job)
{
    int target_fd = open(job->target, O_RDONLY | O_CLOEXEC);
    if (target_fd < 0)
        err(EX_OSERR, "%s", job->target);
    bool equal = job->null_source
                     ? job->target_status.st.st_size == 0
                     : contents_differ(job->source_fd, job->source_status.st.st_size, target_fd,
                                       job->target_status.st.st_size, &job->digest_text) == 0;
    if (!equal) {
        close(target_fd);
        return false;
    }
    job->work_fd = target_fd;
    return true;
}

void create_temporary(file_job *job)
{
    if (compose_temp_template(job->temp_name, job->target) != 0) {
        const char *slash = strrchr(job->target, '/');
        int dir_length = slash != nullptr ? static_cast<int>(slash - job->target) + 1 : 0;
        errc(EX_OSERR, ENAMETOOLONG, "%.*sINS@XXXXXX", dir_length, job->target);
    }
    job->temp_fd = mkstemp(job->temp_name);
    if (job->temp_fd < 0)
        err(EX_OSERR, "%s", job->temp_name);
}

void fill_temporary(file_job *job)
{
    bool stripped = false;
    if (!job->null_source) {
        if (settings.do_strip) {
            stripped = strip_target(job->temp_name, job->temp_fd, job->source, &job->digest_text) != 0;
        }
        if (!stripped)
            copy_into_temporary(job);
    }
    if (settings.do_strip && !stripped)
        strip_target(job->temp_name, job->temp_fd, nullptr, &job->digest_text);
}

}  // namespace

void install_one(const char *source, const char *target, unsigned long fset, unsigned options)
{
    file_job job{};
    job.source = source;
    job.fset = fset;
    job.options = options;
    job.source_fd = job.temp_fd = job.work_fd = -1;

    job.null_source = (options & TARGET_IS_DIR) == 0 && strcmp(source, "/dev/null") == 0;
    if (!job.null_source && settings.link_flags == 0)
        check_source(&job);
    settle_target_name(&job, target);
    if (job.target[0] == '\0')
        errx(EX_USAGE, "destination cannot be an empty string");
    examine_target(&job);
    if (settings.link_flags != 0) {
        link_into_place(source, job.target, job.target_exists, &job.target_status.st);
        return;
    }
    check_target_type(&job);

    if (!job.null_source) {
        job.source_fd = open(source, O_RDONLY | O_CLOEXEC);
        if (job.source_fd < 0)
            err(EX_OSERR, "%s", source);
    }
    if (job.target_exists && settings.compare_first && !settings.do_strip &&
        S_ISREG(job.target_status.st.st_mode) && target_is_current(&job)) {
        job.keep_target = true;
    } else {
        create_temporary(&job);
        fill_temporary(&job);
        if (settings.do_strip) {
            recheck_stripped(&job);
        } else {
            job.work_fd = job.temp_fd;
            job.temp_fd = -1;
        }
    }
    if (!job.keep_target)
        replace_target(&job);
    apply_attributes(&job);
}
