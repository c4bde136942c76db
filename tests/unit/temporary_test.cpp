#include "install/temporary.h"

#include "platform/acl.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Temporary : public TempDirTest {
protected:
    // The base makes dir, so it has to run first. The file is put there by hand, so a test can
    // register the name without creating it.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        write_bytes(dir + "/INS@test00", "partial");
        dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir_fd, 0);
    }
    void TearDown() override
    {
        close(dir_fd);
        TempDirTest::TearDown();
    }
    bool temporary_exists() const
    {
        return access((dir + "/INS@test00").c_str(), F_OK) == 0;
    }

    int dir_fd = -1;
};

TEST_F(Temporary, ACaughtSignalRemovesTheRegisteredTemporaryAndEndsByThatSignal)
{
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        // The child of the round before removed the file, so each round needs a new one.
        write_bytes(dir + "/INS@test00", "partial");
        EXPECT_EXIT(
            {
                temporary_cleanup_on_signals();
                temporary_created(dir_fd, "INS@test00");
                raise(signal_number);
            },
            testing::KilledBySignal(signal_number), "");
        EXPECT_FALSE(temporary_exists());
    }
}

// A signal during the creation waits: it removes the temporary once registered, and nothing when
// the creation failed (the name then belongs to someone else).
TEST_F(Temporary, ASignalDuringTheCreationWaitsForItsOutcome)
{
    // The signal is raised before the name is registered. If it were not held, the child would die
    // at once and leave the file; if it were lost, _exit(0) would fail the match.
    EXPECT_EXIT(
        {
            temporary_cleanup_on_signals();
            temporary_hold_signals();
            raise(SIGTERM);
            temporary_created(dir_fd, "INS@test00");
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_FALSE(temporary_exists());

    write_bytes(dir + "/INS@test00", "someone else's");
    EXPECT_EXIT(
        {
            temporary_cleanup_on_signals();
            temporary_hold_signals();
            raise(SIGTERM);
            temporary_gone();
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(temporary_exists());
}

TEST_F(Temporary, AForgottenTemporaryStaysAndTheFatalReportRemovesARegisteredOne)
{
    EXPECT_EXIT(
        {
            temporary_cleanup_on_signals();
            temporary_created(dir_fd, "INS@test00");
            temporary_gone();
            raise(SIGTERM);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(temporary_exists());

    // No signal handling is set up here: the report removes the file by itself. errno supplies the
    // end of the expected message.
    EXPECT_EXIT(
        {
            temporary_created(dir_fd, "INS@test00");
            errno = ENOSPC;
            err_removing_temporary(71, "write %s", "INS@test00");
        },
        testing::ExitedWithCode(71), "^unit_tests: write INS@test00: No space left on device\n$");
    EXPECT_FALSE(temporary_exists());
}

// The private directory of a strip goes with everything in it, after the strip program it holds
// is ended: on a caught signal and on a fatal report alike.
TEST_F(Temporary, APrivateDirectoryGoesWithItsContentsAfterItsStripProgramIsEnded)
{
    // Kept outside the private directory, whose removal would otherwise hide the marker.
    std::string marker = dir + "/strip-program-went-on";
    auto run_until_ended = [&] {
        temporary_cleanup_on_signals();
        char name[] = "INS@XXXXXX.d";
        int fd = create_private_directory(dir_fd, name);
        if (fd < 0)
            _exit(2);
        char file[] = "INS@XXXXXX";
        if (create_unique_temporary(fd, file, O_RDWR) < 0)
            _exit(3);
        // Both are made by plain system calls, so the removal has to find a file and a
        // subdirectory by itself.
        close(openat(fd, "left-by-strip", O_WRONLY | O_CREAT, 0600));
        mkdirat(fd, "made-by-strip", 0700);
        temporary_hold_signals();
        pid_t pid = fork();
        if (pid == 0) {
            sleep(1);
            close(open(marker.c_str(), O_WRONLY | O_CREAT, 0600));
            _exit(0);
        }
        temporary_child_started(pid);
        raise(SIGTERM);
        _exit(0);
    };
    EXPECT_EXIT(run_until_ended(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(run_output("ls -A '" + dir + "'"), "INS@test00\n");
    // A report removes the directory too; its strip program was waited for already.
    EXPECT_EXIT(
        {
            temporary_cleanup_on_signals();
            char name[] = "INS@XXXXXX.d";
            int fd = create_private_directory(dir_fd, name);
            close(openat(fd, "left-by-strip", O_WRONLY | O_CREAT, 0600));
            err_removing_temporary(71, "strip");
        },
        testing::ExitedWithCode(71), "");
    EXPECT_EQ(run_output("ls -A '" + dir + "'"), "INS@test00\n");
    // The forked child sleeps 1 s before making the marker, so after 1.5 s a survivor would have
    // shown itself.
    usleep(1500 * 1000);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the strip program was not ended";
}

} // namespace

namespace {

class PrivateDirectory : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
    }
    void TearDown() override
    {
        remove_temporary_directory();
        close(dir_fd);
        TempDirTest::TearDown();
    }
    std::string listing(const std::string &path) const
    {
        return run_output("ls -A '" + path + "' | tr '\\n' ' '");
    }

    int dir_fd = -1;
};

TEST_F(PrivateDirectory, IsMadeWithMode0700WhateverTheUmaskAndTheUmaskStays)
{
    for (mode_t mask : {0000, 0022, 0077, 0700, 0777}) {
        SCOPED_TRACE(mask);
        mode_t before = umask(mask);
        char name[] = "INS@XXXXXX.d";
        int fd = create_private_directory(dir_fd, name);
        EXPECT_EQ(umask(before), mask);
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat status;
        ASSERT_EQ(fstat(fd, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, geteuid());
        remove_temporary_directory();
        EXPECT_EQ(listing(dir), "");
    }
}

// Whoever may write the directory above can put another directory under the private one's name
// once it is made: what then stands there is never emptied nor removed, by a report or a signal.
TEST_F(PrivateDirectory, IsEmptiedThroughItsDescriptorAndRemovedOnlyWhileItsNameLeadsToIt)
{
    for (bool by_signal : {false, true}) {
        for (bool other_empty : {true, false}) {
            SCOPED_TRACE(std::string(by_signal ? "signal" : "report") +
                         (other_empty ? ", an empty directory" : ", a directory with files"));
            auto swap_and_end = [&] {
                temporary_cleanup_on_signals();
                char name[] = "INS@XXXXXX.d";
                int fd = create_private_directory(dir_fd, name);
                if (fd < 0)
                    _exit(2);
                char file[] = "INS@XXXXXX";
                if (create_unique_temporary(fd, file, O_RDWR) < 0)
                    _exit(3);
                std::string named = dir + "/" + name;
                if (rename(named.c_str(), (dir + "/moved").c_str()) != 0 ||
                    mkdir(named.c_str(), 0700) != 0)
                    _exit(4);
                if (!other_empty &&
                    (mkdir((named + "/keep").c_str(), 0755) != 0 ||
                     close(open((named + "/file").c_str(), O_WRONLY | O_CREAT, 0644)) != 0))
                    _exit(5);
                if (by_signal)
                    raise(SIGTERM);
                err_removing_temporary(71, "strip");
            };
            if (by_signal)
                EXPECT_EXIT(swap_and_end(), testing::KilledBySignal(SIGTERM), "");
            else
                EXPECT_EXIT(swap_and_end(), testing::ExitedWithCode(71), "");
            // Ours was emptied where it went; the other kept all it held.
            EXPECT_EQ(listing(dir + "/moved"), "");
            std::string other = run_output("ls -d '" + dir + "'/INS@*.d");
            ASSERT_FALSE(other.empty());
            other.pop_back();
            EXPECT_EQ(listing(other), other_empty ? "" : "file keep ");
            ASSERT_EQ(system(("rm -r '" + dir + "/moved' '" + other + "'").c_str()), 0);
        }
    }
}

TEST_F(PrivateDirectory, LosesTheAclsItInheritedOnlyWhereAnotherAccountDecidesWhatStandsThere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another account";
    if (system(("setfacl -m d:u:65534:rwx,d:m:rwx '" + dir + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no ACLs here";
    // held: our own directory, whose default ACL is ours to give; nobody's: the same ACL on a
    // directory of another account, whose ACL that account chose.
    for (bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "another account's directory" : "our own directory");
        ASSERT_EQ(fchown(dir_fd, theirs ? 65534 : 0, theirs ? 65534 : 0), 0);
        char name[] = "INS@XXXXXX.d";
        int fd = create_private_directory(dir_fd, name);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(has_default_acl(fd), theirs ? 0 : 1);
        EXPECT_EQ(run_output("getfacl -n -p -c '" + dir + "/" + name + "' | grep -c 65534"),
                  theirs ? "0\n" : "2\n");
        struct stat status;
        ASSERT_EQ(fstat(fd, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        remove_temporary_directory();
    }
    ASSERT_EQ(fchown(dir_fd, 0, 0), 0);
}

} // namespace
