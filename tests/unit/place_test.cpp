#include "platform/place.h"

#include "platform/unique_fd.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t SELF = 1000, A = 2000, B = 3000;

std::string describe(place p)
{
    switch (p.kind) {
    case place_kind::held:
        return "held";
    case place_kind::one_account:
        return "account " + std::to_string(p.account);
    case place_kind::everyone:
        return "everyone";
    }
    return "?";
}

TEST(JoinPlaces, AddsTheWritersOfBothAndTwoAccountsAreEveryone)
{
    const place held = held_place(), a = account_place(A), b = account_place(B),
                all = everyones_place();
    struct join_case {
        place left, right, joined;
    };
    const join_case cases[] = {
        {held, held, held}, {held, a, a},     {a, held, a},     {a, a, a},     {a, b, all},
        {b, a, all},        {all, held, all}, {held, all, all}, {all, a, all}, {all, all, all},
    };
    for (const join_case &c : cases) {
        SCOPED_TRACE(describe(c.left) + " with " + describe(c.right));
        EXPECT_EQ(describe(join_places(c.left, c.right)), describe(c.joined));
    }
}

TEST(EntryWriters, CountsThoseWhoCanRenameOrRemoveTheEntryOtherThanRootAndTheUser)
{
    struct writers_case {
        const char *what;
        uid_t dir_owner;
        mode_t dir_mode;
        uid_t entry_owner;
        mode_t entry_type;
        nlink_t entry_links;
        std::string expected;
    };
    const std::string held = "held", all = "everyone", of_a = "account 2000", of_b = "account 3000";
    const writers_case cases[] = {
        {"root's private directory", 0, 0755, A, S_IFREG, 1, held},
        {"the user's own directory", SELF, 0700, B, S_IFLNK, 1, held},
        {"root's, its group may write", 0, 0775, A, S_IFREG, 1, held},
        {"root's, sticky, its group may write", 0, 01775, A, S_IFREG, 1, held},
        {"another account's", A, 0755, 0, S_IFLNK, 1, of_a},
        {"another account's, read-only to it", A, 0555, 0, S_IFDIR, 2, of_a},
        {"another account's, group-writable", A, 02775, B, S_IFREG, 1, of_a},
        {"everyone's, not sticky", 0, 0777, 0, S_IFDIR, 2, all},
        {"others may write, not sticky", A, 0702, A, S_IFREG, 1, all},
        {"root's sticky, root's entry", 0, 01777, 0, S_IFLNK, 1, held},
        {"root's sticky, the user's entry", 0, 01777, SELF, S_IFDIR, 2, held},
        {"root's sticky, an account's entry", 0, 01777, A, S_IFLNK, 1, of_a},
        {"an account's sticky, root's entry", A, 01777, 0, S_IFDIR, 2, of_a},
        {"an account's sticky, its own entry", A, 01777, A, S_IFREG, 1, of_a},
        {"an account's sticky, another's entry", A, 01777, B, S_IFREG, 1, all},
        {"root's sticky, root's file of two names", 0, 01777, 0, S_IFREG, 2, all},
        {"root's sticky, root's link of two names", 0, 01777, 0, S_IFLNK, 2, all},
        {"root's sticky, an account's directory", 0, 01777, B, S_IFDIR, 3, of_b},
        {"root's, root's file of two names", 0, 0755, 0, S_IFREG, 2, held},
    };
    for (const writers_case &c : cases) {
        SCOPED_TRACE(c.what);
        struct stat directory = status_with(c.dir_owner, S_IFDIR | c.dir_mode);
        struct stat entry = status_with(c.entry_owner, c.entry_type | 0644, c.entry_links);
        EXPECT_EQ(describe(entry_writers(directory, entry, SELF)), c.expected);
    }
    // Root running: root is both the trusted accounts.
    EXPECT_EQ(
        describe(entry_writers(status_with(0, S_IFDIR | 01777), status_with(0, S_IFREG | 0600), 0)),
        held);
}

// Real directories, made as root for other accounts: each is judged by who can rename it or a
// directory above it, whatever path led to it.
class DirectoryPlace : public TempDirTest {
protected:
    static constexpr uid_t OTHER = 65534, THIRD = 65533;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make directories of other accounts";
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        unique_fd top(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(top);
        // Where the test directory lies decides the place of all below it.
        base = directory_place(top.get());
        if (base.kind == place_kind::everyone)
            GTEST_SKIP() << "the scratch directory lies where everyone can change it";
        make("private", 0, 0755);
        make("grouped", 0, 0775);
        make("grouped/sub", 0, 0755);
        make("other", OTHER, 0755);
        make("other/roots", 0, 0755);
        make("other/roots/deeper", 0, 0700);
        make("other/third", THIRD, 0755);
        make("sticky", 0, 01777);
        make("sticky/roots", 0, 0755);
        make("sticky/others", OTHER, 0755);
        make("others_sticky", OTHER, 01777);
        make("others_sticky/roots", 0, 0755);
        make("others_sticky/thirds", THIRD, 0755);
        make("open", 0, 0777);
        make("open/roots", 0, 0755);
    }

    void make(const std::string &name, uid_t owner, mode_t mode)
    {
        std::string path = dir + "/" + name;
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    std::string place_of(const std::string &name)
    {
        unique_fd fd(open((dir + "/" + name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            return "cannot open";
        return describe(directory_place(fd.get()));
    }

    // The expected place of a directory whose place below the test directory is below.
    std::string below_base(place below)
    {
        return describe(join_places(base, below));
    }

    place base;
};

TEST_F(DirectoryPlace, JoinsTheWritersOfEveryLevelUpToTheRoot)
{
    const place held = held_place(), other = account_place(OTHER), all = everyones_place();
    const std::pair<const char *, place> cases[] = {
        {".", held},
        {"private", held},
        {"grouped/sub", held},  // a group's write is its owner's choice
        {"other", held},        // the account cannot rename its own directory here
        {"other/roots", other}, // root's directory, in the account's
        {"other/roots/deeper", other},
        {"other/third", other},   // the third account's, but the first decides what stands there
        {"sticky/roots", held},   // root's /tmp/x: no one else may rename it
        {"sticky/others", other}, // an account's directory in a sticky one: that account's
        {"others_sticky/roots", other},
        {"others_sticky/thirds", all},
        {"open/roots", all},
        // Reached through "..", and as a path that climbs out and back: the same places.
        {"other/roots/deeper/..", other},
        {"private/../other/roots/./deeper", other},
        {"other/roots/../../private", held},
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(place_of(name), below_base(expected));
    }
}

TEST_F(DirectoryPlace, NamePlaceAddsTheEntrysOwnWriters)
{
    write_bytes(dir + "/private/file", "x");
    write_bytes(dir + "/sticky/roots_file", "x");
    write_bytes(dir + "/other/roots/file", "x");
    ASSERT_EQ(link((dir + "/sticky/roots_file").c_str(), (dir + "/sticky/second").c_str()), 0);
    ASSERT_EQ(symlink("x", (dir + "/open/roots/link").c_str()), 0);
    const std::pair<std::string, std::pair<std::string, place>> cases[] = {
        {"a file in root's private directory", {"private/file", held_place()}},
        {"a file of two names in a sticky directory", {"sticky/second", everyones_place()}},
        {"root's file in root's directory in the account's",
         {"other/roots/file", account_place(OTHER)}},
        {"a link below an open directory", {"open/roots/link", everyones_place()}},
    };
    for (const auto &[what, c] : cases) {
        SCOPED_TRACE(what);
        std::string path = dir + "/" + c.first;
        std::string parent = path.substr(0, path.rfind('/'));
        unique_fd dir_fd(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir_fd);
        struct stat entry;
        ASSERT_EQ(lstat(path.c_str(), &entry), 0);
        EXPECT_EQ(describe(name_place(dir_fd.get(), entry)), below_base(c.second));
    }
}

TEST_F(DirectoryPlace, ALevelThatCannotBeLookedAtCountsAsEveryones)
{
    // An account below a directory it may not search: it can open what lies below (with a
    // descriptor it was handed), but cannot look at what is above.
    make("closed", 0, 0700);
    make("closed/inner", OTHER, 0755);
    EXPECT_EXIT(
        {
            int fd = open((dir + "/closed/inner").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || setresgid(OTHER, OTHER, OTHER) != 0 ||
                setresuid(OTHER, OTHER, OTHER) != 0)
                std::_Exit(2);
            std::_Exit(directory_place(fd).kind == place_kind::everyone ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DirectoryPlace, StopsAtTheRootOfAChroot)
{
    // Outside the chroot everyone can change what stands there; inside, its root is the root.
    make("open/jail", 0, 0755);
    make("open/jail/sub", 0, 0755);
    make("open/jail/accounts", OTHER, 0755);
    EXPECT_EXIT(
        {
            if (chroot((dir + "/open/jail").c_str()) != 0 || chdir("/") != 0)
                std::_Exit(2);
            int sub = open("/sub", O_PATH | O_DIRECTORY | O_CLOEXEC);
            int accounts = open("/accounts", O_PATH | O_DIRECTORY | O_CLOEXEC);
            bool held = directory_place(sub).kind == place_kind::held;
            bool held_too = directory_place(accounts).kind == place_kind::held;
            std::_Exit(held && held_too ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
