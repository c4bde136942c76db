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

    EXPECT_EXIT(
        {
            temporary_created(dir_fd, "INS@test00");
            errno = ENOSPC;
            err_removing_temporary(71, "write %s", "INS@test00");
        },
        testing::ExitedWithCode(71), "^unit_tests: write INS@test00: No space left on device\n$");
    EXPECT_FALSE(temporary_exists());
}

} // namespace
