/*
 * Checks the text, exit status and errno handling of the err and warn calls. Those that exit run
 * in the child process of a gtest death test; those that return write into captured standard
 * error. The last case puts a pipe in place of descriptor 2 and reads the report back from it.
 */
#include "platform/err.h"

#include "platform/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

TEST(Errc, ReportsTheGivenCodeAndExitsWithTheStatus)
{
    EXPECT_EXIT(errc(73, ENOTDIR, "%s", "target"), testing::ExitedWithCode(73),
                "unit_tests: target: Not a directory\n");
}

TEST(Warnc, ReportsTheGivenCodeAndReturns)
{
    testing::internal::CaptureStderr();
    warnc(EOPNOTSUPP, "flags %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unit_tests: flags 7: Operation not supported\n");
}

TEST(ErrorText, NamesTheUntrustedLinkAndLeavesOtherCodesToTheLibrary)
{
    EXPECT_STREQ(error_text(EUNTRUSTEDLINK),
                 "Symbolic link not followed: its owner is not trusted");
    EXPECT_STREQ(error_text(ENOENT), "No such file or directory");
}

TEST(Err, ReportsOurOwnCodesWithTheirTextAndKeepsErrno)
{
    testing::internal::CaptureStderr();
    errno = EUNTRUSTEDLINK;
    warn("open %s", "log");
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    warnx("plain");
    // With no format there is no message and no second colon: the program name is followed
    // directly by the text of the code.
    warnc(EUNTRUSTEDLINK, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unit_tests: open log: Symbolic link not followed: its owner is not trusted\n"
              "unit_tests: plain\n"
              "unit_tests: Symbolic link not followed: its owner is not trusted\n");
    // Set again because the calls since the last assignment may have changed errno, which err
    // reads in the child.
    errno = EUNTRUSTEDLINK;
    EXPECT_EXIT(err(71, "rename"), testing::ExitedWithCode(71),
                "unit_tests: rename: Symbolic link not followed: its owner is not trusted\n");
}

// Concurrent runs share one standard error: a report must reach it in a single write.
TEST(Err, WritesEachReportAtOnce)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    warnc(ENOENT, "%s", "a long enough message");
    // Standard error comes back before any expectation runs, or a failure message would go into
    // the pipe.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fds[1]);
    char buffer[256];
    ssize_t first = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(first)),
              "unit_tests: a long enough message: No such file or directory\n");
}
