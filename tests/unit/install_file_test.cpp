#include "install/install.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string target_in(const char *dir, const char *source)
{
    char buffer[PATH_BUFFER_SIZE];
    return compose_target_name(buffer, dir, source) == 0 ? std::string(buffer) : std::string("(refused)");
}

std::string template_for(const char *target)
{
    char buffer[PATH_BUFFER_SIZE];
    return compose_temp_template(buffer, target) == 0 ? std::string(buffer) : std::string("(refused)");
}

}  // namespace

TEST(ComposeTargetName, AppendsTheSourcesLastNameWithOneSlash)
{
    struct {
        const char *dir, *source, *expected;
    } cases[] = {
        {"bin", "a/b/prog", "bin/prog"},
        {"bin/", "a/b/prog", "bin/prog"},
        {"bin", "prog", "bin/prog"},
        {"/", "/usr/prog", "/prog"},
        {"bin//", "prog", "bin//prog"},
        {"bin", "dir/", "bin/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(target_in(c.dir, c.source), c.expected) << c.dir << " + " << c.source;
}

TEST(ComposeTargetName, RefusesANameThatWouldNotFit)
{
    std::string dir(1000, 'd');
    std::string base(22, 'b');
    EXPECT_EQ(target_in(dir.c_str(), base.c_str()), dir + "/" + base);  // 1023 bytes
    base += 'b';
    EXPECT_EQ(target_in(dir.c_str(), base.c_str()), "(refused)");
}

TEST(ComposeTempTemplate, PutsTheTemplateInTheTargetsDirectory)
{
    EXPECT_EQ(template_for("d/name"), "d/INS@XXXXXX");
    EXPECT_EQ(template_for("name"), "INS@XXXXXX");
    EXPECT_EQ(template_for("/a/b/"), "/a/b/INS@XXXXXX");
}

TEST(ComposeTempTemplate, RefusesATemplateThatWouldBeCut)
{
    std::string dir(1012, 'd');
    EXPECT_EQ(template_for((dir + "/x").c_str()), dir + "/INS@XXXXXX");  // 1023 bytes
    dir += 'd';
    EXPECT_EQ(template_for((dir + "/x").c_str()), "(refused)");
}
