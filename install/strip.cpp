// Stripping with the external strip program (-s): the program is started on the temporary's name,
// which must still lead to the temporary when it starts; every removal afterwards goes through
// the directory the temporary was made in. The name is not used once the program has run: what
// it left there is opened afresh, without following, by recheck_stripped.
#include "install/install.h"
#include "install/temporary.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// True when path names the open file fd.
bool names_same_file(const char *path, int fd)
{
    struct stat by_name;
    struct stat by_fd;
    return stat(path, &by_name) == 0 && fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

// The strip program opens the temporary by its name, resolved afresh; a directory on the way that
// was swapped since the temporary was made (during a long copy, say) would have it work on a
// file elsewhere. The name is given to it only while it still leads to the temporary itself.
void check_name_leads_to_temporary(const char *path, int fd)
{
    if (!names_same_file(path, fd))
        errx_removing_temporary(EX_OSERR, "%s: no longer names the temporary", path);
}

// Runs program with argv and returns its wait status; ends the process when it cannot be started
// or waited for, removing the temporary first.
int run_strip_program(const char *program, char *const argv[])
{
    pid_t pid;
    int code = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    // A shortage of processes or memory may pass; a retry later can succeed.
    if (code != 0)
        errc_removing_temporary(code == EAGAIN || code == ENOMEM ? EX_TEMPFAIL : EX_OSERR, code,
                                "spawn %s", program);
    int status;
    if (waitpid(pid, &status, 0) == -1)
        err_removing_temporary(EX_SOFTWARE, "wait");
    return status;
}

// After a failed attempt from the source the copy goes into fd and is stripped by name, so the
// name must hold fd's file, and nothing the strip program wrote may survive beyond the copy's end.
// A strip program that removed the name leaves nothing to strip, and the in-place strip reports it.
void reset_after_failed_attempt(const char *path, int fd)
{
    if (!names_same_file(path, fd) || ftruncate(fd, 0) == -1)
        unlink_temporary();
}

} // namespace

int strip_target(const char *path, int fd, const char *separate_source)
{
    // Read on every call: the caller's environment is the only configuration. Build tools name the
    // strip program of a cross build in STRIPPROG.
    const char *program = getenv("STRIPBIN");
    if (program == nullptr)
        program = getenv("STRIPPROG");
    if (program == nullptr)
        program = "strip";

    // posix_spawnp takes the vector as non-const for historical reasons; it does not write to it.
    char *separate_argv[] = {const_cast<char *>(program),
                             const_cast<char *>("-o"),
                             const_cast<char *>(path),
                             const_cast<char *>("--"),
                             const_cast<char *>(separate_source),
                             nullptr};
    char *in_place_argv[] = {const_cast<char *>(program), const_cast<char *>(path), nullptr};

    check_name_leads_to_temporary(path, fd);
    int status =
        run_strip_program(program, separate_source != nullptr ? separate_argv : in_place_argv);
    if (status != 0) {
        if (separate_source != nullptr) {
            reset_after_failed_attempt(path, fd);
            return 0;
        }
        errx_removing_temporary(EX_SOFTWARE, "strip command %s failed on %s", program, path);
    }
    return 1;
}
