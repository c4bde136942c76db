#include "platform/err.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(Errc, ReportsTheGivenCodeAndExitsWithTheStatus)
{
    EXPECT_EXIT(errc(73, ENOTDIR, "%s", "target"), testing::ExitedWithCode(73),
                "unit_tests: target: Not a directory\n");
}

TEST(Warnc, ReportsTheGivenCodeAndReturns)
{
    testing::internal::CaptureStderr();
    warnc(EOPNOTSUPP, "flags %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unit_tests: flags 7: Operation not supported\n");
}
