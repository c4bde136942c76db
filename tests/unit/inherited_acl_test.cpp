#include "platform/inherited_acl.h"

#include "platform/acl.h"
#include "platform/place.h"
#include "platform/unique_fd.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *describe(new_name_acls acls)
{
    switch (acls) {
    case new_name_acls::none:
        return "none";
    case new_name_acls::inherited:
        return "inherited";
    case new_name_acls::dropped:
        return "dropped";
    }
    return "?";
}

// Directories of root and of nobody, with default ACLs set by setfacl, below a test directory
// that only root can change.
class InheritedAcl : public TempDirTest {
protected:
    static constexpr uid_t OTHER = 65534;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make directories of another account";
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        if (!setfacl("-m d:u:65534:rwx", "."))
            GTEST_SKIP() << "needs setfacl (the acl package) and ACLs on the scratch file system";
        ASSERT_TRUE(setfacl("-k", "."));
        unique_fd top(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(top);
        if (directory_place(top.get()).kind != place_kind::held)
            GTEST_SKIP() << "the scratch directory lies where another account can change it";
        saved_umask = umask(022);
    }

    void TearDown() override
    {
        if (saved_umask != static_cast<mode_t>(-1))
            umask(saved_umask);
        TempDirTest::TearDown();
    }

    std::string at(const std::string &name) const
    {
        return dir + "/" + name;
    }

    bool setfacl(const std::string &options, const std::string &name)
    {
        return set_acl(options, at(name));
    }

    std::string extended_entries(const std::string &name)
    {
        return extended_acl(at(name));
    }

    void make(const std::string &name, uid_t owner, mode_t mode)
    {
        ASSERT_EQ(mkdir(at(name).c_str(), 0700), 0) << name;
        ASSERT_EQ(chown(at(name).c_str(), owner, owner), 0) << name;
        ASSERT_EQ(chmod(at(name).c_str(), mode), 0) << name;
    }

    mode_t mode_of(int fd)
    {
        struct stat status;
        return fstat(fd, &status) == 0 ? status.st_mode & 07777 : 07777;
    }

    mode_t saved_umask = static_cast<mode_t>(-1);
};

// The attack: an account's default ACL on its own directory, or above root's directory in it;
// and what root (or the user on the user's own tree) chose where only they can change it.
TEST_F(InheritedAcl, NewNamesDropWhatAnotherAccountCouldHaveChosenAndKeepWhatOnlyRootCould)
{
    const std::string grant = "-m d:u:65534:rwx,d:m:rwx";
    struct acl_case {
        const char *what;
        const char *name;
        uid_t owner;
        mode_t mode;
        bool default_acl;
        new_name_acls expected;
    };
    const acl_case cases[] = {
        {"root's directory without a default ACL", "plain", 0, 0755, false, new_name_acls::none},
        {"root's directory with one, where only root can change it", "chosen", 0, 0755, true,
         new_name_acls::inherited},
        {"root's sticky directory that everyone may write, with one", "sticky", 0, 01777, true,
         new_name_acls::inherited},
        {"root's directory that everyone may write, with one", "open", 0, 0777, true,
         new_name_acls::dropped},
        {"root's directory that everyone may write, without", "open_plain", 0, 0777, false,
         new_name_acls::none},
        {"the account's directory with one", "stage", OTHER, 0755, true, new_name_acls::dropped},
        {"the account's directory without one (the account may set it any time)", "stage_plain",
         OTHER, 0755, false, new_name_acls::dropped},
        {"root's directory with one, in the account's", "stage/roots", 0, 0755, true,
         new_name_acls::dropped},
        {"root's directory without one, in the account's", "stage/roots_plain", 0, 0755, false,
         new_name_acls::none},
    };
    make("stage", OTHER, 0755);
    for (const acl_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.name) != "stage")
            make(c.name, c.owner, c.mode);
        // What one made in the account's directory inherited goes first.
        ASSERT_TRUE(setfacl(c.default_acl ? "-b " + grant : "-b", c.name));
        unique_fd readable(open(at(c.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        unique_fd path_only(open(at(c.name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(readable && path_only);
        EXPECT_STREQ(describe(acls_of_new_names(readable.get())), describe(c.expected));
        // A descriptor that takes no attribute call is answered the same.
        EXPECT_STREQ(describe(acls_of_new_names(path_only.get())), describe(c.expected));
    }
}

TEST_F(InheritedAcl, ANewFileAndDirectoryKeepNothingTheyInheritedAndGetTheModeAskedFor)
{
    make("stage", OTHER, 0755);
    ASSERT_TRUE(setfacl("-m d:u:65534:rwx,d:g:65534:rwx,d:m:rwx,d:o:rwx", "stage"));
    unique_fd stage(open(at("stage").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(stage);
    ASSERT_EQ(acls_of_new_names(stage.get()), new_name_acls::dropped);

    // Made with the owner's bits alone, a new file gives the account nothing until it is settled.
    unique_fd file(openat(stage.get(), "log", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          restricted_creation_mode(0666)));
    ASSERT_TRUE(file);
    EXPECT_EQ(acl_gives_named_write(file.get()), 0);
    EXPECT_EQ(mode_of(file.get()) & 077, 0u);
    EXPECT_EQ(drop_inherited_acls(file.get(), 0666), 0);
    EXPECT_EQ(extended_entries("stage/log"), "");
    EXPECT_EQ(mode_of(file.get()), 0644u);

    ASSERT_EQ(mkdirat(stage.get(), "made", restricted_creation_mode(0755)), 0);
    unique_fd made(openat(stage.get(), "made", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(made);
    EXPECT_EQ(has_default_acl(made.get()), 1);
    EXPECT_EQ(drop_inherited_acls(made.get(), 0755), 0);
    EXPECT_EQ(has_default_acl(made.get()), 0);
    EXPECT_EQ(extended_entries("stage/made"), "");
    EXPECT_EQ(mode_of(made.get()), 0755u);

    // Under another umask, the mode is the one the creation asked for less that umask.
    umask(027);
    unique_fd second(openat(stage.get(), "second", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            restricted_creation_mode(0666)));
    ASSERT_TRUE(second);
    EXPECT_EQ(drop_inherited_acls(second.get(), 0666), 0);
    EXPECT_EQ(mode_of(second.get()), 0640u);
    EXPECT_EQ(extended_entries("stage/second"), "");
}

} // namespace
