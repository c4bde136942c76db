#include "platform/vis.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr char EXTRA[] = " \t\n\\#";

std::string encode(const std::string &text, int flags)
{
    char buffer[4 * 64 + 1];
    int n = strsnvis(buffer, sizeof buffer, text.c_str(), flags, EXTRA);
    EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
    return buffer;
}

struct vis_case {
    const char *input;
    const char *octal;
    const char *c_style;
};

const vis_case CASES[] = {
    {"plain/path-1.2_x", "plain/path-1.2_x", "plain/path-1.2_x"},
    {"a b", "a\\040b", "a\\sb"},
    {"a\tb", "a\\011b", "a\\tb"},
    {"a\nb", "a\\012b", "a\\nb"},
    {"#x", "\\043x", "\\#x"},
    {"back\\slash", "back\\134slash", "back\\\\slash"},
    {"\r\b\a\v\f", "\\015\\010\\007\\013\\014", "\\r\\b\\a\\v\\f"},
    {"\x01", "\\001", "\\^A"},
    {"\x1b", "\\033", "\\^["},
    {"\x7f", "\\177", "\\^?"},
    {"\x80", "\\200", "\\M^@"},
    {"\xa0", "\\240", "\\240"},
    {"\xe2\x82\xac", "\\342\\202\\254", "\\M-b\\M^B\\M-,"},
    {"\xff", "\\377", "\\M^?"},
    {"\xc1", "\\301", "\\M-A"},
    {"007", "007", "007"},
    {"", "", ""},
};

} // namespace

TEST(Vis, EncodesEachByteInOctalAndInCStyle)
{
    for (const vis_case &c : CASES) {
        EXPECT_EQ(encode(c.input, VIS_OCTAL), c.octal) << "input " << c.input;
        EXPECT_EQ(encode(c.input, VIS_CSTYLE), c.c_style) << "input " << c.input;
    }
}

TEST(Vis, EncodesOctalDigitsOfTheExtraSetInOctalForCStyle)
{
    char buffer[32];
    ASSERT_EQ(strsnvis(buffer, sizeof buffer, "a1b", VIS_CSTYLE, "1"), 6);
    EXPECT_STREQ(buffer, "a\\061b");
}

TEST(Vis, FourBytesPerInputByteAlwaysSuffice)
{
    std::string worst(100, '\xff');
    char buffer[4 * 100 + 1];
    EXPECT_EQ(strsnvis(buffer, sizeof buffer, worst.c_str(), VIS_OCTAL, EXTRA), 400);
    EXPECT_EQ(strsnvis(buffer, sizeof buffer, worst.c_str(), VIS_CSTYLE, EXTRA), 400);
}

TEST(Vis, StopsAtAWholeEncodingWhenTheBufferIsShort)
{
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    errno = 0;
    EXPECT_EQ(strsnvis(buffer, 6, "ab cd", VIS_OCTAL, EXTRA), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(buffer[6], 'Z');
    EXPECT_EQ(strsnvis(buffer, 0, "a", VIS_OCTAL, EXTRA), -1);
    EXPECT_EQ(buffer[0], 'a');
}
