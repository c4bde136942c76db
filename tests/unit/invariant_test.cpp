/*
 * Checks that execution passes a true INVARIANT and that a false one aborts with its expression,
 * file and line.
 */
#include "platform/invariant.h"

#include <gtest/gtest.h>

TEST(Invariant, AFailedCheckNamesItselfWithFileAndLineAndAborts)
{
    int held = 4096;
    INVARIANT(held > 0);
    EXPECT_DEATH(INVARIANT(held < 4096),
                 "^unit_tests: invariant violated: held < 4096 "
                 "\\(.*invariant_test\\.cpp:[0-9]+\\)\n$");
}
