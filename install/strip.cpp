// Stripping with the external strip program (-s). The program opens the temporary by a name it
// resolves itself, so that name must lead nowhere but to the temporary until the program is done:
// where only root and the effective user can change the directories on its way, it is the
// temporary's path as today; anywhere else the temporary lies in a private directory of ours,
// the program starts in that directory (set through its descriptor) and gets the name inside it.
// The name is not used once the program has run: what it left there is opened afresh, without
// following, by recheck_stripped.
#include "install/strip.h"

#include "install/file_job.h"
#include "install/path_buffer.h"
#include "install/temporary.h"
#include "platform/err.h"
#include "platform/keep_errno.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>
#include <utility>

namespace {

bool same_file(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// True for a path with a ".." component: it leads through a directory that need not lie above
// the one it ends in.
bool has_dot_dot(const char *path, size_t length)
{
    for (size_t at = 0; at < length;) {
        size_t end = at;
        while (end < length && path[end] != '/')
            ++end;
        if (end - at == 2 && path[at] == '.' && path[at + 1] == '.')
            return true;
        at = end + 1;
    }
    return false;
}

// The directory named by the first length bytes of path ("." for none), opened as the strip
// program would resolve it, but only where no component is a symbolic link or a "..".
unique_fd open_directory_part(const char *path, size_t length)
{
    char dir_part[PATH_MAX];
    if (length >= sizeof dir_part || has_dot_dot(path, length))
        return unique_fd();
    memcpy(dir_part, path, length);
    dir_part[length] = '\0';
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return unique_fd(static_cast<int>(
        syscall(SYS_openat2, AT_FDCWD, length == 0 ? "." : dir_part, &how, sizeof how)));
}

// True when the directory part of the temporary's name, as the strip program would resolve it,
// leads without a symbolic link to the directory the temporary was made in.
bool name_leads_straight(const file_job *job)
{
    unique_fd fd =
        open_directory_part(job->temp_name, static_cast<size_t>(job->temp_base - job->temp_name));
    if (!fd)
        return false;
    struct stat by_name;
    struct stat held;
    return fstat(fd.get(), &by_name) == 0 && fstat(job->dir_fd, &held) == 0 &&
           same_file(&by_name, &held);
}

// True when the directory open as dir_fd and every directory above it, up to the root, can be
// written by root and the effective user alone. With entry, the status of the name in dir_fd that
// must stay as it is, a sticky directory also counts where the entry on the way through it belongs
// to root or the effective user: no one else may rename or remove that entry there.
bool only_ours_up_to_the_root(int dir_fd, const struct stat *entry = nullptr)
{
    struct stat current;
    if (fstat(dir_fd, &current) != 0)
        return false;
    struct stat below {};
    if (entry != nullptr)
        below = *entry;
    uid_t euid = geteuid();
    // dir_fd is borrowed; each directory above it is owned here until the next one is reached.
    unique_fd above_fd;
    int fd = dir_fd;
    for (;;) {
        // Access lists are not read: the owner and the permission bits decide.
        bool entry_held = entry != nullptr && (current.st_mode & S_ISVTX) != 0 &&
                          (below.st_uid == 0 || below.st_uid == euid);
        if (!writable_by_root_and_self_alone(current) && !entry_held)
            return false;
        unique_fd parent(openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!parent || fstat(parent.get(), &above) != 0)
            return false;
        above_fd = std::move(parent);
        fd = above_fd.get();
        // The root (or that of a chroot) is its own parent.
        if (same_file(&above, &current))
            return true;
        below = current;
        current = above;
    }
}

// path made absolute from the current directory into buffer, or path itself when it is absolute.
// Null when the current directory cannot be named or the whole would not fit.
const char *absolute_name(const char *path, path_buffer &buffer)
{
    if (path[0] == '/')
        return path;
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr)
        return nullptr;
    return join_path(buffer, {directory, "/", path}) == 0 ? buffer : nullptr;
}

// True when path names the open file fd.
bool names_same_file(int dir_fd, const char *path, int fd)
{
    struct stat by_name;
    struct stat by_fd;
    return fstatat(dir_fd, path, &by_name, 0) == 0 && fstat(fd, &by_fd) == 0 &&
           same_file(&by_name, &by_fd);
}

// The strip program opens the temporary by its name, resolved afresh. The name is given to it
// only while it still leads to the temporary itself.
void check_name_leads_to_temporary(const file_job *job)
{
    if (job->private_fd < 0 && !names_same_file(AT_FDCWD, job->temp_name, job->temp_fd))
        errx_removing_temporary(EX_OSERR, "%s: no longer names the temporary", job->temp_name);
}

// Runs program with argv, in the private directory when the job has one, and returns its wait
// status; ends the process when it cannot be started or waited for, removing the temporary first.
// While it runs it is registered, so that a caught signal ends it before the clean-up.
int run_strip_program(const file_job *job, const char *program, const char *shown,
                      char *const argv[])
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t *chosen = nullptr;
    int code = 0;
    if (job->private_fd >= 0) {
        code = posix_spawn_file_actions_init(&actions);
        if (code == 0) {
            chosen = &actions;
            code = posix_spawn_file_actions_addfchdir_np(&actions, job->private_fd);
        }
    }
    pid_t pid = 0;
    temporary_hold_signals();
    if (code == 0)
        code = posix_spawnp(&pid, program, chosen, nullptr, argv, environ);
    temporary_child_started(code == 0 ? pid : 0);
    if (chosen != nullptr)
        posix_spawn_file_actions_destroy(chosen);
    // A shortage of processes or memory may pass; a retry later can succeed.
    if (code != 0)
        errc_removing_temporary(code == EAGAIN || code == ENOMEM ? EX_TEMPFAIL : EX_OSERR, code,
                                "spawn %s", shown);
    // Waited for without reaping, so that the pid stays the program's until it is forgotten.
    siginfo_t info;
    int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    temporary_child_ended();
    int status;
    if (waited == -1 || waitpid(pid, &status, 0) == -1)
        err_removing_temporary(EX_SOFTWARE, "wait");
    return status;
}

// After a failed attempt from the source the copy goes into the temporary's descriptor and is
// stripped by name, so the name must hold that file, and nothing the strip program wrote may
// survive beyond the copy's end. A strip program that removed the name leaves nothing to strip,
// and the in-place strip reports it.
void reset_after_failed_attempt(const file_job *job)
{
    if (!names_same_file(job->temp_dir_fd, job->temp_base, job->temp_fd) ||
        ftruncate(job->temp_fd, 0) == -1)
        unlink_temporary();
}

// True when no one but root and the effective user can change what the source's name leads to
// while the strip program resolves it: the directory part holds neither a symbolic link nor a
// "..", the last name is a regular file itself, not a link, and every directory from the source's
// up to the root is writable by them alone or sticky with the entry on the way theirs.
bool source_name_is_ours(const char *source)
{
    size_t length = directory_part(source).size();
    unique_fd fd = open_directory_part(source, length);
    struct stat st;
    return fd && fstatat(fd.get(), source + length, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && only_ours_up_to_the_root(fd.get(), &st);
}

} // namespace

bool strip_needs_private_directory(const file_job *job)
{
    return !name_leads_straight(job) || !only_ours_up_to_the_root(job->dir_fd);
}

int strip_target(const file_job *job, const char *separate_source)
{
    // A source whose name another could change is not handed over: it is copied, and the copy
    // stripped in place, so that the program reads nothing but the temporary.
    if (separate_source != nullptr && !source_name_is_ours(separate_source))
        return 0;
    // Read on every call: the caller's environment is the only configuration. Build tools name the
    // strip program of a cross build in STRIPPROG.
    const char *shown = getenv("STRIPBIN");
    if (shown == nullptr)
        shown = getenv("STRIPPROG");
    if (shown == nullptr)
        shown = "strip";

    // In the private directory the program starts elsewhere than install, so names relative to
    // install's directory are made absolute; a name without a slash is still looked up along PATH.
    const char *program = shown;
    const char *argument = job->temp_name;
    path_buffer absolute_program;
    path_buffer absolute_source;
    if (job->private_fd >= 0) {
        argument = job->temp_base;
        if (strchr(shown, '/') != nullptr) {
            program = absolute_name(shown, absolute_program);
            if (program == nullptr)
                err_removing_temporary(EX_OSERR, "spawn %s", shown);
        }
        // Without a name for the source from there, the source is copied and the copy stripped.
        if (separate_source != nullptr) {
            separate_source = absolute_name(separate_source, absolute_source);
            if (separate_source == nullptr)
                return 0;
        }
    }

    // posix_spawnp takes the vector as non-const for historical reasons; it does not write to it.
    char *separate_argv[] = {const_cast<char *>(shown),           const_cast<char *>("-o"),
                             const_cast<char *>(argument),        const_cast<char *>("--"),
                             const_cast<char *>(separate_source), nullptr};
    char *in_place_argv[] = {const_cast<char *>(shown), const_cast<char *>(argument), nullptr};

    check_name_leads_to_temporary(job);
    int status = run_strip_program(job, program, shown,
                                   separate_source != nullptr ? separate_argv : in_place_argv);
    if (status != 0) {
        if (separate_source != nullptr) {
            reset_after_failed_attempt(job);
            return 0;
        }
        errx_removing_temporary(EX_SOFTWARE, "strip command %s failed on %s", shown,
                                job->temp_name);
    }
    return 1;
}
