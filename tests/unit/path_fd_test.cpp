#include "platform/path_fd.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using PathDescriptor = TempDirTest;

struct stat status_of(const std::string &path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The descriptor, not the name: after the directory is moved away and its name taken by a link
// to another directory, the change still reaches the directory that was opened, and only it.
TEST_F(PathDescriptor, ChangesTheOpenedDirectoryNotWhatItsNameLeadsToNow)
{
    std::string opened = dir + "/opened", moved = dir + "/moved", other = dir + "/other";
    ASSERT_EQ(mkdir(opened.c_str(), 0300), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    int fd = open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(rename(opened.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), opened.c_str()), 0);

    EXPECT_EQ(fd_change_mode(fd, 02751), 0);
    bool root = geteuid() == 0;
    if (root) {
        EXPECT_EQ(fd_change_owner(fd, 4321, 4322), 0);
    }
    close(fd);

    struct stat changed = status_of(moved);
    EXPECT_EQ(changed.st_mode & 07777, 02751u);
    if (root) {
        EXPECT_EQ(changed.st_uid, 4321u);
        EXPECT_EQ(changed.st_gid, 4322u);
    }
    struct stat untouched = status_of(other);
    EXPECT_EQ(untouched.st_mode & 07777, 0700u);
    EXPECT_EQ(untouched.st_uid, geteuid());
}

TEST_F(PathDescriptor, LeavesAnIdOfMinusOneAsItIsAndWorksOnOrdinaryDescriptors)
{
    std::string file = dir + "/file";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_NE(fd, -1);
    EXPECT_EQ(fd_change_mode(fd, 0640), 0);
    EXPECT_EQ(fd_change_owner(fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1)), 0);
    close(fd);
    struct stat status = status_of(file);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_gid, getegid());
}

#ifndef SYS_fchmodat2
constexpr long SYS_fchmodat2 = 452;
#endif

// Where fchmodat2 is missing or refused, the mode still reaches the opened file: a directory
// through its own ".", any other file through the descriptor's own entry in /proc.
TEST_F(PathDescriptor, WithoutFchmodat2TheModeStillReachesTheOpenedFile)
{
    for (bool directory : {true, false}) {
        for (int error : {ENOSYS, EPERM}) {
            std::string opened = dir + (directory ? "/dir" : "/file") + std::to_string(error);
            if (directory)
                ASSERT_EQ(mkdir(opened.c_str(), 0700), 0);
            else
                ASSERT_EQ(close(open(opened.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600)), 0);
            int fd = open(opened.c_str(), O_PATH | O_CLOEXEC);
            ASSERT_NE(fd, -1);
            EXPECT_EXIT(
                {
                    if (!refuse_system_call(SYS_fchmodat2, error))
                        std::_Exit(2);
                    std::_Exit(fd_change_mode(fd, 0751) == 0 ? 0 : 1);
                },
                testing::ExitedWithCode(0), "")
                << opened << ": " << strerror(error);
            close(fd);
            EXPECT_EQ(status_of(opened).st_mode & 07777, 0751u)
                << opened << ": " << strerror(error);
        }
    }
}

// A chroot may lack /proc as well: a directory is then changed through its own ".".
TEST_F(PathDescriptor, WithoutFchmodat2OrProcADirectoryIsChangedThroughItsOwnDot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take /proc away in a mount namespace of the test's own";
    std::string opened = dir + "/opened";
    ASSERT_EQ(mkdir(opened.c_str(), 0700), 0);
    int fd = open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    EXPECT_EXIT(
        {
            // Only this child's namespace loses /proc.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                umount2("/proc", MNT_DETACH) != 0 || access("/proc/self", F_OK) == 0 ||
                !refuse_system_call(SYS_fchmodat2, ENOSYS))
                std::_Exit(2);
            std::_Exit(fd_change_mode(fd, 0751) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    close(fd);
    EXPECT_EQ(status_of(opened).st_mode & 07777, 0751u);
}

} // namespace
