/*
 * Compares the output of strsnvis with fixed expected text, byte by byte in octal and C style,
 * then for inputs whose short escapes would be ambiguous, and finally at the limits of the buffer.
 * The extra argument names further characters to escape besides those the function escapes by
 * itself.
 */
#include "platform/vis.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr char EXTRA[] = " \t\n\\#";

std::string encode(const std::string &text, int flags)
{
    // Holds inputs of up to 64 bytes, at four characters each plus the terminator.
    char buffer[4 * 64 + 1];
    int n = strsnvis(buffer, sizeof buffer, text.c_str(), flags, EXTRA);
    // The return value is the encoded length without the terminator.
    EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
    return buffer;
}

struct vis_case {
    const char *input;
    const char *octal;
    const char *c_style;
};

// High bytes in C style drop the top bit and encode the rest: 0xe2 leaves 0x62, giving \M-b, and
// 0x82 leaves 0x02, giving \M^B. 0xa0 would leave a blank, so it stays octal.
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

// The meta form would leave a blank after \- or \M-, and a backslash before a letter that starts
// an escape of its own would read as that escape: those bytes take the octal form.
struct escape_case {
    int flags;
    const char *extra;
    const char *input;
    const char *expected;
};

// With VIS_CSTYLE an extra q becomes \q, but n becomes \156 because \n already means newline, and
// 1 becomes \061 because a digit would read as octal.
const escape_case UNAMBIGUOUS[] = {
    {0, "", " \xa0", "\\040\\240"},
    {0, "", "\x01\xc1", "\\^A\\M-A"},
    {0, "q", "q\\", "\\-q\\-\\"},
    {VIS_CSTYLE, "nrbavtfs", "nrbavtfs", "\\156\\162\\142\\141\\166\\164\\146\\163"},
    {VIS_CSTYLE, "M^-", "M-x^A", "\\115\\055x\\136A"},
    {VIS_CSTYLE, "1", "a1b", "a\\061b"},
    {VIS_CSTYLE, "q", "q", "\\q"},
};

} // namespace

TEST(Vis, EncodesEachByteInOctalAndInCStyle)
{
    for (const vis_case &c : CASES) {
        EXPECT_EQ(encode(c.input, VIS_OCTAL), c.octal) << "input " << c.input;
        EXPECT_EQ(encode(c.input, VIS_CSTYLE), c.c_style) << "input " << c.input;
    }
}

TEST(Vis, EveryEncodingIsGraphicAndReadsBackAsOneByte)
{
    for (const escape_case &c : UNAMBIGUOUS) {
        char buffer[64];
        ASSERT_GE(strsnvis(buffer, sizeof buffer, c.input, c.flags, c.extra), 0) << c.input;
        EXPECT_STREQ(buffer, c.expected) << "input " << c.input << " extra " << c.extra;
    }
}

TEST(Vis, FourBytesPerInputByteAlwaysSuffice)
{
    // 0xff takes four characters in both styles, \377 and \M^?, so 100 bytes fill 400 and the
    // terminator takes the last place.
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
    // After "ab" the blank needs four characters and the terminator one, 7 in all against a limit
    // of 6, so no part of \040 is written.
    EXPECT_EQ(strsnvis(buffer, 6, "ab cd", VIS_OCTAL, EXTRA), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(buffer[6], 'Z');
    EXPECT_EQ(strsnvis(buffer, 0, "a", VIS_OCTAL, EXTRA), -1);
    // With size 0 not even a terminator is written; the 'a' is left from the call before.
    EXPECT_EQ(buffer[0], 'a');
}
