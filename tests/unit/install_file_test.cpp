#include "install/install_file.h"

#include "install/compare.h"
#include "install/path_buffer.h"
#include "install/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string target_in(const char *dir, const char *source)
{
    char buffer[PATH_BUFFER_SIZE];
    return compose_target_name(buffer, dir, source) == 0 ? std::string(buffer)
                                                         : std::string("(refused)");
}

std::string template_for(const char *target)
{
    char buffer[PATH_BUFFER_SIZE];
    return compose_temp_template(buffer, target) == 0 ? std::string(buffer)
                                                      : std::string("(refused)");
}

} // namespace

TEST(ComposeTargetName, AppendsTheSourcesLastNameWithOneSlash)
{
    // A slash is added only where the directory does not end in one, and slashes already there are
    // kept: "bin//" gives "bin//prog". A source ending in a slash has an empty last name, so
    // "dir/" gives "bin/".
    struct {
        const char *dir, *source, *expected;
    } cases[] = {
        {"bin", "a/b/prog", "bin/prog"}, {"bin/", "a/b/prog", "bin/prog"},
        {"bin", "prog", "bin/prog"},     {"/", "/usr/prog", "/prog"},
        {"bin//", "prog", "bin//prog"},  {"bin", "dir/", "bin/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(target_in(c.dir, c.source), c.expected) << c.dir << " + " << c.source;
}

TEST(ComposeTargetName, RefusesANameThatWouldNotFit)
{
    // 1000 bytes of directory, a slash and 22 bytes of name make 1023. One byte more must be
    // refused, not cut, because a shortened path would name another file.
    std::string dir(1000, 'd');
    std::string base(22, 'b');
    EXPECT_EQ(target_in(dir.c_str(), base.c_str()), dir + "/" + base); // 1023 bytes
    base += 'b';
    EXPECT_EQ(target_in(dir.c_str(), base.c_str()), "(refused)");
}

TEST(ComposeTempTemplate, PutsTheTemplateInTheTargetsDirectory)
{
    // What follows the last slash is replaced, so the temporary file shares the target's directory
    // and can be renamed over it within one file system.
    EXPECT_EQ(template_for("d/name"), "d/INS@XXXXXX");
    EXPECT_EQ(template_for("name"), "INS@XXXXXX");
    EXPECT_EQ(template_for("/a/b/"), "/a/b/INS@XXXXXX");
}

TEST(ComposeTempTemplate, RefusesATemplateThatWouldBeCut)
{
    // 1012 bytes, a slash and the 10 bytes of the template make 1023, the longest that fits.
    std::string dir(1012, 'd');
    EXPECT_EQ(template_for((dir + "/x").c_str()), dir + "/INS@XXXXXX"); // 1023 bytes
    dir += 'd';
    EXPECT_EQ(template_for((dir + "/x").c_str()), "(refused)");
}

// An identical target stays only where changing it in place gives no account a file it could
// still write that became another's or set-id, or that it may no longer write once installed.
TEST(MayKeepTarget, OnlyASingleFileWithItsFinalOwnerNoNewSetIdBitAndNoWriteTheModeTakesAway)
{
    install_settings saved = settings;
    struct row {
        uid_t uid;         // -o, -1 for none
        gid_t gid;         // -g, -1 for none
        mode_t mode;       // -m
        bool unprivileged; // -U
        uid_t file_uid;
        gid_t file_gid;
        mode_t file_mode; // type and bits
        nlink_t links;
        bool kept;
    };
    const uid_t none = static_cast<uid_t>(-1);
    const gid_t no_group = static_cast<gid_t>(-1);
    const row rows[] = {
        {0, 0, 0644, false, 0, 0, S_IFREG | 0644, 1, true},
        {none, no_group, 0644, false, 1000, 1000, S_IFREG | 0600, 1, true},
        {0, no_group, 0644, false, 1000, 1000, S_IFREG | 0644, 1, false},
        {none, 0, 0644, false, 1000, 1000, S_IFREG | 0644, 1, false},
        {0, 0, 04755, false, 0, 0, S_IFREG | 0755, 1, false},
        {0, 0, 02755, false, 0, 0, S_IFREG | 0755, 1, false},
        {0, 0, 04755, false, 0, 0, S_IFREG | 04755, 1, true},
        {0, 0, 0755, false, 0, 0, S_IFREG | 06755, 1, true},
        {0, 0, 0644, false, 0, 0, S_IFREG | 0644, 2, false},
        {0, 0, 0644, false, 0, 0, S_IFLNK | 0777, 1, false},
        // -U changes no owner and drops the set-id bits it would add.
        {0, 0, 04755, true, 1000, 1000, S_IFREG | 0755, 1, true},
        // Write of the group and of others: kept only where the installed mode gives it too.
        {none, no_group, 0755, false, 0, 0, S_IFREG | 0666, 1, false},
        {none, no_group, 0755, false, 0, 1000, S_IFREG | 0664, 1, false},
        {none, no_group, 0664, false, 0, 0, S_IFREG | 0666, 1, false},
        {none, no_group, 0644, false, 0, 0, S_IFREG | 0602, 1, false},
        {none, no_group, 0664, false, 0, 1000, S_IFREG | 0664, 1, true},
        {none, no_group, 0666, false, 0, 0, S_IFREG | 0664, 1, true},
        {none, no_group, 0666, false, 0, 0, S_IFREG | 0644, 1, true},
        {none, no_group, 0644, true, 1000, 1000, S_IFREG | 0664, 1, false},
    };
    for (const row &r : rows) {
        writable_settings.uid = r.uid;
        writable_settings.gid = r.gid;
        writable_settings.mode = r.mode;
        writable_settings.unprivileged = r.unprivileged;
        struct stat st {};
        st.st_uid = r.file_uid;
        st.st_gid = r.file_gid;
        st.st_mode = r.file_mode;
        st.st_nlink = r.links;
        EXPECT_EQ(may_keep_target(&st), r.kept)
            << "-o " << r.uid << " -g " << r.gid << " -m " << std::oct << r.mode << " over "
            << std::dec << r.file_uid << ":" << r.file_gid << " " << std::oct << r.file_mode
            << " with " << std::dec << r.links << " links";
    }
    writable_settings = saved;
}
