#include "platform/mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

struct mode_case {
    const char *text;
    mode_t base;
    mode_t expected;
};

constexpr mode_t DIR = S_IFDIR;

// Results with the usual umask 022; the type bits of the base are kept.
const mode_case CASES[] = {
    {"644", 0, 0644},
    {"0755", 0, 0755},
    {"7777", 0, 07777},
    {"0", 0777, 0},
    {"600", DIR | 0777, DIR | 0600},
    {"u+x", 0, 0100},
    {"+X", 0, 0},
    {"+X", DIR, DIR | 0111},
    {"+X", 0100, 0111},
    {"a+X", 0, 0},
    {"a=rwx,go-w", 0, 0755},
    {"u=rw,g=r,o=", 0777, 0640},
    {"+w", 0, 0200},    // the umask keeps group and other write
    {"a+w", 0, 0222},   // unless a who letter is given
    {"-w", 0777, 0577}, // nor are umask bits cleared without one
    {"=r", 0777, 0444}, // '=' without who clears everything, sets what the umask allows
    {"=rw", 0, 0644},
    {"u+s", 0, 04000},
    {"g+s", 0, 02000},
    {"o+s", 0, 0},
    {"+s", 0, 06000},
    {"+t", 0, 01000},
    {"o+t", 0, 01000},
    {"u+t", 0, 0},
    {"u=rwx,g=u", 0, 0770},
    {"u=rwx,g=u-w,o=g", 0, 0755},
    {"u+r-w+x", 0600, 0500},
    {"ug=rw,o+r", 0, 0664},
    {"go=", 0777, 0700},
    {"u=rwx,o+u", 0, 0707},
    {"a-x", 0755, 0644},
    {"g+rX", 0, 040},
    {"g+rX", DIR, DIR | 050},
};

const char *const INVALID[] = {
    "",     "8",    "0644x",    "17777", "u",   "a",    "u+q",  "x+u",
    "u+x,", ",u+x", "u+x,,g+w", "u+ux",  "rwx", "u+X!", " 644", "u +x",
};

} // namespace

TEST(Mode, ParsesOctalAndSymbolicForms)
{
    for (const mode_case &c : CASES) {
        mode_change *set = parse_mode(c.text, 022);
        ASSERT_NE(set, nullptr) << c.text;
        EXPECT_EQ(getmode(set, c.base), c.expected) << c.text << " on " << std::oct << c.base;
        std::free(set);
    }
}

TEST(Mode, RejectsTextThatIsNoMode)
{
    for (const char *text : INVALID) {
        errno = 0;
        EXPECT_EQ(parse_mode(text, 022), nullptr) << '"' << text << '"';
        EXPECT_EQ(errno, EINVAL) << '"' << text << '"';
    }
}

TEST(Mode, AppliesTheProcessUmaskOnlyWhereNoWhoLetterIsGiven)
{
    mode_t old = umask(077);
    mode_change *set = setmode("+rw,o+r");
    umask(old);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(getmode(set, 0), 0604u);
    std::free(set);
}
