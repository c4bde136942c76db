// Installing one file: the target name, the checks on source and target, the compare-first
// shortcut and the temporary file, then the hand-over to the commit.
#include "install/install_file.h"

#include "install/attributes.h"
#include "install/commit.h"
#include "install/compare.h"
#include "install/copy.h"
#include "install/digest.h"
#include "install/file_job.h"
#include "install/links.h"
#include "install/path_buffer.h"
#include "install/protected_flags.h"
#include "install/settings.h"
#include "install/strip.h"
#include "install/stripped_compare.h"
#include "install/temporary.h"
#include "platform/err.h"
#include "platform/error_codes.h"
#include "platform/inherited_acl.h"
#include "platform/trusted_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

int compose_target_name(path_buffer &buffer, const char *dir, const char *source)
{
    size_t dir_length = strlen(dir);
    const char *separator = dir_length > 0 && dir[dir_length - 1] == '/' ? "" : "/";
    const char *slash = strrchr(source, '/');
    const char *base = slash != nullptr ? slash + 1 : source;
    return join_path(buffer, {dir, separator, base});
}

int compose_temp_template(path_buffer &buffer, const char *target)
{
    // The six X characters are all replaced; a template cut short would not name a fresh file.
    return join_path(buffer, {directory_part(target), TEMP_TEMPLATE});
}

void copy_into_temporary(file_job *job)
{
    digest_state state;
    digest_begin(&state);
    copy_source_into_temporary(job, digest_sink(&state));
    free(job->digest_text);
    job->digest_text = digest_finish(&state);
}

namespace {

void check_source(file_job *job)
{
    // One look gives the status and the flags word; a file system that keeps no flags reports a
    // word of none.
    if (path_status_flags(job->source, &job->source_status.st, &job->source_status.flags) != 0)
        err(EX_OSERR, "%s", job->source);
    if (!S_ISREG(job->source_status.st.st_mode))
        errc(EX_OSERR, EFTYPE, "%s", job->source);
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
    if (join_path(job->target, {target}) != 0)
        err(EX_OSERR, "%s", target);
}

void compose_temp_name(file_job *job)
{
    if (compose_temp_template(job->temp_name, job->target) != 0)
        errc(EX_OSERR, ENAMETOOLONG, "%.*s%s", static_cast<int>(directory_part(job->target).size()),
             job->target, TEMP_TEMPLATE);
}

// The last directory resolved and its descriptor, kept for the next operand: the operands of a
// run into one directory all go into the directory its name led to the first time. Whether new
// files made in it lose the ACLs they inherit is worked out once, when the first is made.
constinit path_buffer resolved_dir;
constinit int resolved_dir_fd = -1;
constinit bool resolved_dir_acls_known = false;
constinit new_name_acls resolved_dir_acls = new_name_acls::none;

// The directory is resolved once, under the rule for links; the temporary, the backup, the rename
// and every removal are relative to it, so the whole replacement happens in that one directory
// whatever its name leads to meanwhile. A directory that cannot be reached is reported as the
// temporary that cannot be made in it. The temporary's name is the target's directory part and a
// name without slashes, so the target's last name starts where the temporary's does.
void resolve_target_directory(file_job *job)
{
    size_t dir_length = strlen(job->temp_name) - (sizeof TEMP_TEMPLATE - 1);
    job->temp_base = job->temp_name + dir_length;
    job->target_base = job->target + dir_length;
    if (resolved_dir_fd >= 0 && strlen(resolved_dir) == dir_length &&
        memcmp(resolved_dir, job->temp_name, dir_length) == 0) {
        job->dir_fd = resolved_dir_fd;
        return;
    }
    const char *name;
    job->dir_fd = trusted_parent(job->temp_name, &name);
    if (job->dir_fd < 0)
        err(EX_OSERR, "%s", job->temp_name);
    if (resolved_dir_fd >= 0)
        close(resolved_dir_fd);
    memcpy(resolved_dir, job->temp_name, dir_length);
    resolved_dir[dir_length] = '\0';
    resolved_dir_fd = job->dir_fd;
    resolved_dir_acls_known = false;
}

// True when the new files of the job's directory lose what they inherit from its default ACL.
bool directory_drops_acls(const file_job *job)
{
    if (!resolved_dir_acls_known) {
        resolved_dir_acls = acls_of_new_names(job->dir_fd);
        resolved_dir_acls_known = true;
    }
    return resolved_dir_acls == new_name_acls::dropped;
}

// The target is looked at without following a link, and a regular one is opened without
// following, so that every later step on it (its flags, the comparison, the attributes of a kept
// target) acts on the file examined here.
void examine_target(file_job *job)
{
    job->target_status.flags = 0;
    struct stat &st = job->target_status.st;
    job->target_exists = fstatat(job->dir_fd, job->target_base, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!job->target_exists || !S_ISREG(st.st_mode))
        return;
    job->target_fd = openat(job->dir_fd, job->target_base,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (job->target_fd < 0) {
        job->target_error = errno;
        return;
    }
    if (fd_status_flags(job->target_fd, &st, &job->target_status.flags) != 0)
        job->target_status.flags = 0;
}

// Examined as a regular file, the source may be another file by now: its name is not ours to
// hold. It is opened so that a FIFO or a device put in its place cannot hold the run, nor a
// terminal become the process's own. The copy takes it only as the file examined: it looks at the
// descriptor's status once it has gone past the examined size, on a failed read, and at its end
// (install/copy.h), so that a device of zeros put under the name is read no further than one block
// past that size, and nothing but the examined file's bytes is ever installed.
void open_source(file_job *job)
{
    job->source_fd = open(job->source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (job->source_fd < 0)
        err(EX_OSERR, "%s", job->source);
}

// A symbolic link keeps no flags and every other type is refused.
void check_target_type(file_job *job)
{
    if (!job->target_exists)
        return;
    mode_t type = job->target_status.st.st_mode;
    if (!S_ISREG(type) && !S_ISLNK(type))
        errc(EX_CANTCREAT, EFTYPE, "%s", job->target);
}

// The protected flags of the target must be cleared for the rename, and are cleared only on a
// file with no other name; a target that has others is refused before anything is made.
void check_protected_target(const file_job *job)
{
    const file_status &target = job->target_status;
    if (job->target_fd >= 0 && (target.flags & protected_flags) != 0 && target.st.st_nlink > 1)
        errx(EX_OSERR, "%s: %s", job->target, protected_links_reason(target.st.st_nlink));
}

// True when the existing target already holds the new contents and may stay; it then stays open
// as the working descriptor. Only the file examined counts.
bool target_is_current(file_job *job)
{
    if (job->target_fd < 0)
        errc(EX_OSERR, job->target_error, "%s", job->target);
    const struct stat &st = job->target_status.st;
    if (!may_keep_target(&st))
        return false;
    bool equal = job->null_source
                     ? st.st_size == 0
                     : contents_differ(job->source_fd, job->source_status.st.st_size,
                                       job->target_fd, st.st_size, &job->digest_text) == 0;
    if (!equal)
        return false;
    job->work_fd = job->target_fd;
    job->target_fd = -1;
    return true;
}

// The temporary of a strip that must not be reached through the target's directory goes into a
// new directory of ours inside it, "INS@XXXXXX.d", and keeps its own name there; temp_name then
// names it through that directory.
void make_private_directory(file_job *job)
{
    size_t dir_length = static_cast<size_t>(job->temp_base - job->temp_name);
    char name[] = "INS@XXXXXX.d";
    static_assert(sizeof name == sizeof TEMP_TEMPLATE + sizeof PRIVATE_SUFFIX - 1);
    path_buffer dir_part;
    memcpy(dir_part, job->temp_name, dir_length);
    dir_part[dir_length] = '\0';
    int fd = create_private_directory(job->dir_fd, name);
    if (fd < 0)
        err(EX_OSERR, "%s%s", dir_part, name);
    job->private_fd = job->temp_dir_fd = fd;
    if (join_path(job->temp_name, {dir_part, name, "/", TEMP_TEMPLATE}) != 0)
        errc_removing_temporary(EX_OSERR, ENAMETOOLONG, "%s%s/%s", dir_part, name, TEMP_TEMPLATE);
    job->temp_base = job->temp_name + dir_length + strlen(name) + 1;
}

void create_temporary(file_job *job)
{
    job->drop_acls = directory_drops_acls(job);
    job->temp_dir_fd = job->dir_fd;
    if (settings.do_strip && strip_needs_private_directory(job))
        make_private_directory(job);
    job->temp_fd = create_unique_temporary(job->temp_dir_fd, job->temp_base, O_RDWR);
    if (job->temp_fd < 0)
        err_removing_temporary(EX_OSERR, "%s", job->temp_name);
}

void fill_temporary(file_job *job)
{
    bool stripped = false;
    if (!job->null_source) {
        if (settings.do_strip) {
            stripped = strip_target(job, job->source) != 0;
        }
        if (!stripped)
            copy_into_temporary(job);
    }
    if (settings.do_strip && !stripped)
        strip_target(job, nullptr);
}

} // namespace

void install_one(const char *source, const char *target, unsigned long fset, unsigned options)
{
    file_job job{};
    job.source = source;
    job.fset = fset;
    job.options = options;
    job.source_fd = job.temp_fd = job.work_fd = job.target_fd = job.private_fd = -1;

    job.null_source = (options & TARGET_IS_DIR) == 0 && strcmp(source, "/dev/null") == 0;
    if (!job.null_source && settings.link_flags == 0)
        check_source(&job);
    settle_target_name(&job, target);
    if (job.target[0] == '\0')
        errx(EX_USAGE, "destination cannot be an empty string");
    if (settings.link_flags != 0) {
        link_into_place(source, job.target);
        return;
    }
    compose_temp_name(&job);
    resolve_target_directory(&job);
    examine_target(&job);
    check_target_type(&job);
    check_protected_target(&job);

    if (!job.null_source)
        open_source(&job);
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
    apply_attributes(&job);
    if (!job.keep_target)
        replace_target(&job);
    finish_file(&job);
}
