#include "install/relative_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

struct relative_case {
    const char *source;
    const char *link;
    const char *text;
};

// The worked examples, plus the root and prefix cases around them.
constexpr relative_case relative_cases[] = {
    {"/usr/lib/libfoo.so.1", "/usr/lib/compat/libfoo.so", "../libfoo.so.1"},
    {"/usr/share/a", "/usr/lib/b", "../share/a"},
    {"/opt/x", "/usr/bin/x", "../../opt/x"},
    {"/a/b/c", "/a/x", "b/c"},
    {"/a/b/c", "/a/bx/y",
     "../b/c"}, // the shared text /a/b ends inside bx: the shared directory is /a
    {"/usr/lib/libfoo.so.1", "/usr/lib/libfoo.so", "libfoo.so.1"},
    {"/a/bc/d", "/a/b", "bc/d"}, // the link's name is a prefix of a source component
    {"/a/b", "/a/b/c", "../b"},  // the source is the link's own directory
    {"/a/b", "/a/bx", "b"},
    {"/x", "/a/b/c/d", "../../../x"},
    {"/", "/a/b", "../"},
    {"/", "/a", "."}, // an empty text would make no link at all
};

class RelativeLinkText : public testing::TestWithParam<relative_case> {};

TEST_P(RelativeLinkText, LeadsFromTheLinkToTheSource)
{
    const relative_case &c = GetParam();
    char text[1024];
    ASSERT_EQ(relative_link_text(c.source, c.link, text), 0);
    EXPECT_STREQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, RelativeLinkText, testing::ValuesIn(relative_cases));

TEST(RelativeLinkText, RefusesATextThatDoesNotFitRatherThanCuttingIt)
{
    // 300 directories deep: 900 bytes of "../" plus the source's 200 bytes overflow 1024.
    std::string link;
    for (int i = 0; i < 300; ++i)
        link += "/d";
    link += "/l";
    std::string source = "/" + std::string(200, 's');
    char text[1024];
    errno = 0;
    EXPECT_EQ(relative_link_text(source.c_str(), link.c_str(), text), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Exactly 1023 bytes fit, 1024 do not.
    std::string fits = "/" + std::string(1023, 'f');
    EXPECT_EQ(relative_link_text(fits.c_str(), "/l", text), 0);
    EXPECT_EQ(std::string(text), fits.substr(1));
    std::string over = "/" + std::string(1024, 'f');
    EXPECT_EQ(relative_link_text(over.c_str(), "/l", text), -1);
}

TEST(ComposeLinkPath, JoinsDirectoryAndNameWithOneSlash)
{
    char path[1024];
    ASSERT_EQ(compose_link_path("/usr/lib", "libfoo.so", path), 0);
    EXPECT_STREQ(path, "/usr/lib/libfoo.so");
    ASSERT_EQ(compose_link_path("/", "x", path), 0);
    EXPECT_STREQ(path, "/x");
}

TEST(ComposeLinkPath, RefusesAPathOf1024BytesOrMore)
{
    char path[1024];
    std::string dir = "/" + std::string(1020, 'd');          // 1021 bytes, then "/" and the name
    EXPECT_EQ(compose_link_path(dir.c_str(), "x", path), 0); // 1023 bytes
    errno = 0;
    EXPECT_EQ(compose_link_path(dir.c_str(), "xy", path), -1); // 1024 bytes
    EXPECT_EQ(errno, ENAMETOOLONG);
}

} // namespace
