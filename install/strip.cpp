// Stripping with the external strip program (-s). The program is found once, under the rule for
// links, and started through the descriptor of the file found, never through its name again
// (platform/find_program.h, platform/fd_spawn.h). It opens the temporary by a name it resolves
// itself, so that name must lead nowhere but to the temporary until the program is done: where
// the place of the target's directory is held (platform/place.h) and the temporary's path leads
// straight to it, it is that path as given; anywhere else the temporary lies in a private
// directory of ours, the program starts in that directory (set through its descriptor) and gets
// the name inside it. The name is not used once the program has run: what it left there is opened
// afresh, without following, by recheck_stripped.
#include "install/strip.h"

#include "install/file_job.h"
#include "install/path_buffer.h"
#include "install/temporary.h"
#include "platform/err.h"
#include "platform/fd_spawn.h"
#include "platform/find_program.h"
#include "platform/place.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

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
// program would resolve it, but only where no component is a symbolic link or a "..": the
// directories its name passes through are then the directory and those above it, which its place
// judges.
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

// True when no one but root and the effective user can change what stands in the directory open
// as dir_fd: neither what stands at its name, up to the root, nor its entries. The strip program
// makes names of its own beside the file it writes, so a sticky directory that everyone may write
// does not count, though others cannot rename the temporary there.
bool held_with_its_entries(int dir_fd)
{
    struct stat status;
    if (fstat(dir_fd, &status) != 0)
        return false;
    place where = join_places(directory_place(dir_fd), file_writers(status, geteuid()));
    return where.kind == place_kind::held;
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

// Ends the process for a strip program that cannot be started for the reason code, removing the
// temporary first. A shortage of processes or memory may pass; a retry later can succeed.
[[noreturn]] void cannot_start(int code, const char *shown)
{
    errc_removing_temporary(code == EAGAIN || code == ENOMEM ? EX_TEMPFAIL : EX_OSERR, code,
                            "spawn %s", shown);
}

// Runs the program found with argv, in the private directory when the job has one, and returns
// its wait status; ends the process when it cannot be started or waited for, removing the
// temporary first. While it runs it is registered, so that a caught signal ends it before the
// clean-up.
int run_strip_program(const file_job *job, const found_program &program, const char *shown,
                      char *const argv[])
{
    pid_t pid = 0;
    temporary_hold_signals();
    int code = fd_spawn(&pid, program.fd.get(), job->private_fd, argv, environ);
    temporary_child_started(code == 0 ? pid : 0);
    if (code != 0)
        cannot_start(code, shown);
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
// stripped by name, so the name must hold that file, emptied: nothing the strip program wrote may
// survive beyond the copy's end. A strip program that gave up may also have removed the file it
// was to write, or put another in its place; whatever then stands under the name goes, and a new
// temporary takes the old one's place, so that the copy is stripped in place as it is anywhere.
void reset_after_failed_attempt(file_job *job)
{
    if (names_same_file(job->temp_dir_fd, job->temp_base, job->temp_fd) &&
        ftruncate(job->temp_fd, 0) == 0)
        return;
    unlink_temporary();
    close(job->temp_fd);
    job->temp_fd = create_unique_temporary(job->temp_dir_fd, job->temp_base, O_RDWR);
    if (job->temp_fd < 0)
        err_removing_temporary(EX_OSERR, "%s", job->temp_name);
}

// True when no one but root and the effective user can change what the source's name leads to
// while the strip program resolves it: the directory part holds neither a symbolic link nor a
// "..", the last name is a regular file itself, not a link, and the place of that name is held.
bool source_name_is_ours(const char *source)
{
    size_t length = directory_part(source).size();
    unique_fd fd = open_directory_part(source, length);
    struct stat st;
    return fd && fstatat(fd.get(), source + length, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && name_place(fd.get(), st).kind == place_kind::held;
}

} // namespace

bool strip_needs_private_directory(const file_job *job)
{
    return !name_leads_straight(job) || !held_with_its_entries(job->dir_fd);
}

int strip_target(file_job *job, const char *separate_source)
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
    // Found here, once, from the working directory and along PATH as they are now; the program
    // started is the file found, whatever its name leads to later.
    found_program program;
    if (find_program(shown, getenv("PATH"), &program) != 0)
        cannot_start(errno, shown);

    // In the private directory the program starts elsewhere than install, so a relative source
    // is made absolute.
    const char *argument = job->temp_name;
    path_buffer absolute_source;
    if (job->private_fd >= 0) {
        argument = job->temp_base;
        // Without a name for the source from there, the source is copied and the copy stripped.
        if (separate_source != nullptr) {
            separate_source = absolute_name(separate_source, absolute_source);
            if (separate_source == nullptr)
                return 0;
        }
    }

    // The vector is taken as non-const for historical reasons; it is not written to.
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
