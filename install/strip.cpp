#include "install/install.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include "platform/err.h"
#include "platform/keep_errno.h"

namespace {

// True when path names the open file fd.
bool names_same_file(const char *path, int fd)
{
    struct stat by_name;
    struct stat by_fd;
    return stat(path, &by_name) == 0 && fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

// Runs program with argv and returns its wait status; ends the process when it cannot be started
// or waited for, removing path first.
int run_strip_program(const char *program, char *const argv[], const char *path)
{
    pid_t pid;
    int code = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (code != 0) {
        unlink(path);
        // A shortage of processes or memory may pass; a retry later can succeed.
        errc(code == EAGAIN || code == ENOMEM ? EX_TEMPFAIL : EX_OSERR, code, "spawn %s", program);
    }
    int status;
    if (waitpid(pid, &status, 0) == -1) {
        unlink_keeping_errno(path);
        err(EX_SOFTWARE, "wait");
    }
    return status;
}

// After a failed attempt from the source the copy goes into fd and is stripped by name, so the
// name must hold fd's file, and nothing the strip program wrote may survive beyond the copy's end.
// A strip program that removed the name leaves nothing to strip, and the in-place strip reports it.
void reset_after_failed_attempt(const char *path, int fd)
{
    if (!names_same_file(path, fd) || ftruncate(fd, 0) == -1)
        unlink(path);
}

// The strip program may rewrite the file after a flush of the copy, or put a new file under the
// name, so the flush is made on what the name holds now.
void flush_stripped(const char *path, int fd)
{
    int result;
    if (names_same_file(path, fd)) {
        result = fsync(fd);
    } else {
        int stripped_fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        result = stripped_fd == -1 ? -1 : fsync(stripped_fd);
        if (stripped_fd != -1)
            close_keeping_errno(stripped_fd);
    }
    if (result == -1) {
        unlink_keeping_errno(path);
        err(EX_OSERR, "fsync failed for %s", path);
    }
}

}  // namespace

int strip_target(const char *path, int fd, const char *separate_source, char **digest_text)
{
    // Read on every call: the caller's environment is the only configuration. Build tools name the
    // strip program of a cross build in STRIPPROG.
    const char *program = getenv("STRIPBIN");
    if (program == nullptr)
        program = getenv("STRIPPROG");
    if (program == nullptr)
        program = "strip";

    // posix_spawnp takes the vector as non-const for historical reasons; it does not write to it.
    char *separate_argv[] = {const_cast<char *>(program), const_cast<char *>("-o"),
                             const_cast<char *>(path), const_cast<char *>("--"),
                             const_cast<char *>(separate_source), nullptr};
    char *in_place_argv[] = {const_cast<char *>(program), const_cast<char *>(path), nullptr};

    int status = run_strip_program(program, separate_source != nullptr ? separate_argv : in_place_argv, path);
    if (status != 0) {
        if (separate_source != nullptr) {
            reset_after_failed_attempt(path, fd);
            return 0;
        }
        unlink(path);
        errx(EX_SOFTWARE, "strip command %s failed on %s", program, path);
    }

    if (settings.safe_copy)
        flush_stripped(path, fd);

    if (digest_text != nullptr) {
        free(*digest_text);
        *digest_text = file_digest_hex(path);
    }
    return 1;
}
