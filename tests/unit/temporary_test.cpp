/*
 * Checks that a registered temporary, or a private directory, is gone once the process ends by a
 * signal or a fatal report. Each scenario runs inside EXPECT_EXIT, in a child that inherits dir_fd
 * and acts on the real directory, so the parent can look at what is left afterwards. Registration
 * itself lives only in the child's memory, so no scenario sees that of another; the files on disk
 * are what they share.
 */
#include "install/temporary.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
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
