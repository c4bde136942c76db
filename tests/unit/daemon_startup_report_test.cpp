#include "daemon/startup_report.h"
#include "platform/pidfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// The caller's end of a status pipe, with what the detached side would have sent already in it.
class StartupReport : public TempDirTest {
protected:
    int status_pipe[2] = {-1, -1};
    supervisor_state state;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        ASSERT_EQ(pipe(status_pipe), 0);
    }
    void TearDown() override
    {
        close(status_pipe[0]);
        if (status_pipe[1] >= 0)
            close(status_pipe[1]);
        TempDirTest::TearDown();
    }
    // Sends the bytes and closes the detached side's end, as its exit or exec does.
    void sent(const std::string &bytes)
    {
        ASSERT_EQ(write(status_pipe[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        close(status_pipe[1]);
        status_pipe[1] = -1;
    }
};

} // namespace

TEST_F(StartupReport, CompletionEndsTheCallerWithStatusZero)
{
    // Supervised, the first byte is enough: the pipe may stay open behind it.
    ASSERT_EQ(write(status_pipe[1], "\0", 1), 1);
    EXPECT_EXIT(wait_for_startup_report(&state, status_pipe[0], false), testing::ExitedWithCode(0),
                "^$");
    // Without supervision the exec's close of the pipe follows.
    sent(std::string("\0", 1));
    EXPECT_EXIT(wait_for_startup_report(&state, status_pipe[0], true), testing::ExitedWithCode(0),
                "^$");
}

TEST_F(StartupReport, AFailureIsPrintedAsSentAndIsTheCallersStatus)
{
    const struct {
        std::string bytes;
        bool direct;
        int status;
    } rows[] = {
        {std::string("\x01") + "daemon: kqueue: Too many open files\n", false, 1},
        {std::string("\x02") + "daemon: ppidfile ``s.pid'': No space left on device\n", false, 2},
        // Without supervision a failed exec comes after the completion byte.
        {std::string("\0\x01", 2) + "daemon: cmd: No such file or directory\n", true, 1},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(pipe(status_pipe), 0);
        sent(row.bytes);
        std::string message = row.bytes.substr(row.direct ? 2 : 1);
        EXPECT_EXIT(wait_for_startup_report(&state, status_pipe[0], row.direct),
                    testing::ExitedWithCode(row.status), "^" + message + "$");
        close(status_pipe[0]);
    }
    ASSERT_EQ(pipe(status_pipe), 0);
}

TEST_F(StartupReport, APipeClosedWithoutAReportIsAFailureThatRemovesThePidFiles)
{
    std::string child_path = dir + "/c.pid";
    std::string super_path = dir + "/s.pid";
    state.child_pidfile_handle = pidfile_open(child_path.c_str(), 0600, nullptr);
    state.supervisor_pidfile_handle = pidfile_open(super_path.c_str(), 0600, nullptr);
    ASSERT_NE(state.child_pidfile_handle, nullptr);
    ASSERT_NE(state.supervisor_pidfile_handle, nullptr);
    sent("");
    for (bool direct : {false, true})
        EXPECT_EXIT(wait_for_startup_report(&state, status_pipe[0], direct),
                    testing::ExitedWithCode(1),
                    "^unit_tests: detached process ended during start-up\n$");
    EXPECT_EQ(access(child_path.c_str(), F_OK), -1);
    EXPECT_EQ(access(super_path.c_str(), F_OK), -1);
    // The death tests ran in children: this process still has the handles to release.
    pidfile_remove(state.child_pidfile_handle);
    pidfile_remove(state.supervisor_pidfile_handle);
}
