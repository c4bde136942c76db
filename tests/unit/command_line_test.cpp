#include "install/command_line.h"

#include "install/settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct link_case {
    std::vector<const char *> options; // successive -l arguments
    uint32_t expected;
};

} // namespace

TEST(LinkLetters, TheLastLetterOfAGroupWinsAndGroupsCombine)
{
    const link_case cases[] = {
        {{"hs"}, LINK_SYMBOLIC},
        {{"ra"}, LINK_ABSOLUTE},
        {{"as"}, LINK_ABSOLUTE | LINK_SYMBOLIC},
        {{"a", "s"}, LINK_ABSOLUTE | LINK_SYMBOLIC},
        {{"rm"}, LINK_RELATIVE | LINK_MIXED},
        {{"sh", "r"}, LINK_HARD | LINK_RELATIVE},
        {{"s", "h", "m"}, LINK_MIXED},
        {{""}, 0},
        {{"s", ""}, LINK_SYMBOLIC},
    };
    for (const link_case &c : cases) {
        // One flags word serves all strings of a case. For {"sh", "r"} the first call ends with
        // LINK_HARD, as h replaces s, and the second adds LINK_RELATIVE without dropping it.
        uint32_t flags = 0;
        for (const char *letters : c.options)
            EXPECT_EQ(add_link_letters(letters, &flags), 0) << letters;
        EXPECT_EQ(flags, c.expected) << c.options[0];
    }
}

TEST(LinkLetters, NamesTheFirstCharacterThatIsNoLinkLetter)
{
    uint32_t flags = 0;
    EXPECT_EQ(add_link_letters("sx", &flags), 'x');
    // The letters before the refused one have already taken effect.
    EXPECT_EQ(flags, LINK_SYMBOLIC);
    EXPECT_EQ(add_link_letters("S", &flags), 'S');
}

TEST(NumericId, AcceptsDecimalIdsThatFitAndRefusesTheRest)
{
    struct {
        const char *text;
        bool accepted;
        uint32_t id;
    } const cases[] = {
        {"0", true, 0},
        {"123", true, 123},
        {"4294967294", true, 4294967294u},
        {"+5", true, 5},
        {"4294967295", false, 0}, // -1 means "unchanged"
        {"4294967296", false, 0}, // would wrap to root
        {"18446744073709551617", false, 0},
        {"-1", false, 0},
        {" -2", false, 0},
        {"-0", false, 0},
        {"12ab", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"0x10", false, 0},
    };
    for (const auto &c : cases) {
        // No accepted row expects 7, so a parser that accepted a text without storing its id would
        // fail here.
        uint32_t id = 7;
        EXPECT_EQ(parse_numeric_id(c.text, &id), c.accepted) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
}

TEST(DigestNames, MapExactlyTheLowerCaseNames)
{
    const char *names[] = {"none", "md5", "rmd160", "sha1", "sha256", "sha512"};
    for (int i = 0; i < 6; ++i) {
        digest_kind kind = DIGEST_SHA512;
        ASSERT_TRUE(digest_from_name(names[i], &kind)) << names[i];
        // A kind's number is its position in names, so the enumeration and this list must keep the
        // same order.
        EXPECT_EQ(kind, static_cast<digest_kind>(i));
    }
    digest_kind kind = DIGEST_NONE;
    EXPECT_FALSE(digest_from_name("SHA256", &kind));
    EXPECT_FALSE(digest_from_name("sha", &kind));
    EXPECT_FALSE(digest_from_name("", &kind));
}

TEST(WaitSeconds, TakesWholeSecondsUpToADayAndNothingElse)
{
    struct {
        const char *text;
        bool accepted;
        unsigned seconds;
    } cases[] = {
        {"0", true, 0},         {"60", true, 60},    {"0007", true, 7},
        {"86400", true, 86400}, {"86401", false, 0}, {"99999999999999999999", false, 0},
        {"", false, 0},         {" 5", false, 0},    {"5 ", false, 0},
        {"-1", false, 0},       {"+3", false, 0},    {"1.5", false, 0},
        {"2s", false, 0},
    };
    for (const auto &c : cases) {
        unsigned seconds = 12345;
        EXPECT_EQ(parse_wait_seconds(c.text, &seconds), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(seconds, c.accepted ? c.seconds : 12345u) << '"' << c.text << '"';
    }
}
