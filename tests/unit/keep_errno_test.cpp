/*
 * Checks that clean-up steps do their work yet leave errno as the earlier failure set it. Each row
 * of a table prepares something, runs one step and then tells whether the work was done; a single
 * test runs all rows in a fresh directory. Rows whose step fails are included, since a failing
 * call is what would overwrite errno.
 */
#include "platform/keep_errno.h"

#include "test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using KeepErrno = TempDirTest;

// The test directory, opened by each case that needs a descriptor.
int open_dir(const std::string &dir)
{
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool no_name(const std::string &dir, const char *name)
{
    struct stat st;
    // lstat sees a dangling link as present, and ENOENT tells a missing name from a lookup that
    // failed for another reason.
    return lstat((dir + "/" + name).c_str(), &st) == -1 && errno == ENOENT;
}

bool nothing_to_check(const std::string &, int)
{
    return true;
}

// One clean-up step: prepare makes what it works on and gives a descriptor (or -1), step does the
// work (or fails at it with an errno of its own), done tells whether the work was done.
struct cleanup_case {
    const char *what;
    int (*prepare)(const std::string &dir);
    void (*step)(const std::string &dir, int fd);
    bool (*done)(const std::string &dir, int fd);
};

const cleanup_case CASES[] = {
    {"an open descriptor closed", open_dir,
     [](const std::string &, int fd) { close_keeping_errno(fd); },
     [](const std::string &, int fd) {
         // The number must no longer be open: fcntl fails with EBADF on a closed descriptor.
         return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
     }},
    {"a close that fails (EBADF)", [](const std::string &) { return -1; },
     [](const std::string &, int fd) { close_keeping_errno(fd); }, nothing_to_check},
    {"a file removed in a directory",
     [](const std::string &dir) {
         // Only the file is wanted here, so its descriptor is closed at once.
         close(open((dir + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
         return open_dir(dir);
     },
     [](const std::string &, int fd) { unlinkat_keeping_errno(fd, "file", 0); },
     [](const std::string &dir, int fd) {
         // The step leaves the directory descriptor open, so it is released here, along with the
         // check that the name is gone.
         return close(fd) == 0 && no_name(dir, "file");
     }},
    {"a directory removed with AT_REMOVEDIR",
     [](const std::string &dir) {
         mkdir((dir + "/sub").c_str(), 0700);
         return open_dir(dir);
     },
     [](const std::string &, int fd) { unlinkat_keeping_errno(fd, "sub", AT_REMOVEDIR); },
     [](const std::string &dir, int fd) {
         return close(fd) == 0 && no_name(dir, "sub");
     }},
    {"a file removed by path",
     [](const std::string &dir) {
         close(open((dir + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
         return -1;
     },
     [](const std::string &dir, int) { unlink_keeping_errno((dir + "/file").c_str()); },
     [](const std::string &dir, int) {
         return no_name(dir, "file");
     }},
    {"a removal that fails (ENOENT)", [](const std::string &) { return -1; },
     [](const std::string &dir, int) { unlink_keeping_errno((dir + "/missing").c_str()); },
     nothing_to_check},
    {"any other step that sets errno", [](const std::string &) { return -1; },
     [](const std::string &, int) { keeping_errno([] { errno = EIO; }); }, nothing_to_check},
};

} // namespace

TEST_F(KeepErrno, EveryStepDoesItsWorkAndLeavesTheErrnoOfTheFailureBeforeIt)
{
    for (const cleanup_case &c : CASES) {
        // Preparation makes system calls of its own, so it has to come before errno is set.
        int fd = c.prepare(dir);
        // The failure the caller is about to report.
        errno = ENOSPC;
        c.step(dir, fd);
        // errno is compared before done runs, because the lookups in done set it themselves.
        EXPECT_EQ(errno, ENOSPC) << c.what;
        EXPECT_TRUE(c.done(dir, fd)) << c.what;
    }
}
