#include "platform/trusted_path.h"

#include "platform/error_codes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Another account's ids; the files and links are made for it by root, no account is needed.
constexpr uid_t OTHER = 65534;

// A tree of root's and another user's files, directories and links, made as root.
//   root_file (root, "root"), other_file (OTHER, "other"), root_dir/ (root) holding inner,
//   other_dir/ (OTHER) holding inner; links named by owner and what they lead to.
class TrustedPath : public TempDirTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make links owned by another user";
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        // The cases are written for a scratch directory that only root can rearrange.
        int top = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top, 0);
        bool held = directory_place(top).kind == place_kind::held;
        close(top);
        if (!held)
            GTEST_SKIP() << "the scratch directory lies where another account can rearrange it";
        write_bytes(at("root_file"), "root");
        write_bytes(at("other_file"), "other");
        own(at("other_file"), OTHER);
        ASSERT_EQ(mkdir(at("root_dir").c_str(), 0755), 0);
        write_bytes(at("root_dir/inner"), "root inner");
        ASSERT_EQ(mkdir(at("other_dir").c_str(), 0755), 0);
        own(at("other_dir"), OTHER);
        write_bytes(at("other_dir/inner"), "other inner");
        own(at("other_dir/inner"), OTHER);

        make_link("root_file", "root_to_root", 0);
        make_link("root_file", "other_to_root", OTHER);
        make_link("other_file", "other_to_other", OTHER);
        make_link("root_dir", "root_to_root_dir", 0);
        make_link("root_dir", "other_to_root_dir", OTHER);
        make_link("other_dir", "other_to_other_dir", OTHER);
        make_link(dir + "/root_file", "absolute_root", 0);
        // A trusted link whose text passes through an untrusted one.
        make_link("other_to_root_dir/inner", "root_through_other", 0);
        make_link("loop_b", "loop_a", 0);
        make_link("loop_a", "loop_b", 0);
        make_link("missing_r", "root_to_missing", 0);
        make_link("missing_o", "other_to_missing", OTHER);
        ASSERT_EQ(mkdir(at("chain").c_str(), 0755), 0);
        make_link("../root_file", "chain/0", 0);
        for (int i = 1; i <= TRUSTED_LINK_LIMIT; ++i)
            make_link(std::to_string(i - 1), "chain/" + std::to_string(i), 0);
    }

    std::string at(const std::string &name) const
    {
        return dir + "/" + name;
    }

    // Sets the group to the same number as the owner. AT_SYMLINK_NOFOLLOW makes it change a link
    // itself; without it the link's target would change hands and the link would stay root's.
    void own(const std::string &path, uid_t owner)
    {
        ASSERT_EQ(fchownat(AT_FDCWD, path.c_str(), owner, owner, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    // The text is stored as given and is resolved from the directory that holds the link, while
    // name is taken relative to dir. That is why chain/0 needs "../root_file". The target need not
    // exist.
    void make_link(const std::string &text, const std::string &name, uid_t owner)
    {
        ASSERT_EQ(symlink(text.c_str(), at(name).c_str()), 0) << name;
        own(at(name), owner);
    }
};

// What opening a path gives: its contents, or the error.
std::string open_result(int fd)
{
    // Has to be handed the result directly, since errno is only meaningful until the next call
    // that may change it. A valid descriptor is read to its end and closed here, so the caller
    // must not close it again.
    if (fd < 0)
        return std::string("error: ") + error_text(errno);
    std::string text = read_all(fd);
    close(fd);
    return text;
}

std::string refused()
{
    return std::string("error: ") + error_text(EUNTRUSTEDLINK);
}
std::string refused_for_place()
{
    return std::string("error: ") + error_text(EUNTRUSTEDPLACE);
}
std::string failed(int code)
{
    return std::string("error: ") + error_text(code);
}

// The path is relative to the fixture's directory; expected holds contents or the text of an
// error.
struct open_case {
    const char *path;
    std::string expected;
};

TEST_F(TrustedPath, OpensAFileWhereTheRuleAllowsEveryLinkOnTheWay)
{
    // The same target gives different results by the link's owner: root_file opens through
    // root_to_root but not through other_to_root. The owner of the target matters as well, since
    // OTHER's link to OTHER's own file is followed.
    const open_case cases[] = {
        {"root_file", "root"},
        {"root_to_root", "root"},                    // root's link
        {"absolute_root", "root"},                   // root's link with an absolute text
        {"other_to_other", "other"},                 // a user's link to the user's own file
        {"other_to_root", refused()},                // a user's link to root's file
        {"root_to_root_dir/inner", "root inner"},    // root's link on the way
        {"other_to_other_dir/inner", "other inner"}, // a user's link to the user's directory
        {"other_to_root_dir/inner", refused()},      // a user's link to root's directory
        {"root_through_other", refused()},           // every component of a link's text too
        {"loop_a", failed(ELOOP)},
        {"chain/39", "root"},        // 40 links: the limit
        {"chain/40", failed(ELOOP)}, // 41 links
        {"root_to_missing", failed(ENOENT)},
        {"other_to_root/", failed(ENOTDIR)},
        {"root_to_root_dir/", ""}, // a directory; reading it fails
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.path);
        // A path with a trailing slash asks for a directory, which has no contents to compare, so
        // an empty expected string means only that the open must succeed. Other strings are
        // compared as errors: "other_to_root/" leads to a regular file and gives ENOTDIR.
        if (std::string(c.path).back() == '/') {
            int fd = trusted_open(at(c.path).c_str(), O_RDONLY | O_DIRECTORY, 0);
            if (c.expected.empty()) {
                EXPECT_GE(fd, 0) << error_text(errno);
                if (fd >= 0)
                    close(fd);
            } else {
                EXPECT_EQ(open_result(fd), c.expected);
            }
            continue;
        }
        EXPECT_EQ(open_result(trusted_open(at(c.path).c_str(), O_RDONLY, 0)), c.expected);
        // The same, relative to a descriptor of the directory.
        int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir_fd, 0);
        EXPECT_EQ(open_result(trusted_openat(dir_fd, c.path, O_RDONLY, 0)), c.expected);
        close(dir_fd);
    }
}

// Where openat2 is missing (before 5.6) or refused by a container's system call filter, the walk
// through the components decides alone, by the same rule.
TEST_F(TrustedPath, WithoutOpenat2TheWalkDecidesByTheSameRule)
{
    for (int error : {ENOSYS, EPERM}) {
        // A seccomp filter cannot be taken off again, so it is set in the child alone. Exit code 2
        // means that the filter could not be set and 1 that a path was judged wrongly; only 0
        // passes. The refused path is opened last, so that errno still belongs to it when it is
        // checked.
        EXPECT_EXIT(
            {
                if (!refuse_system_call(SYS_openat2, error))
                    std::_Exit(2);
                int allowed = trusted_open(at("root_to_root_dir/inner").c_str(), O_RDONLY, 0);
                int refused = trusted_open(at("other_to_root").c_str(), O_RDONLY, 0);
                std::_Exit(allowed >= 0 && refused == -1 && errno == EUNTRUSTEDLINK ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << strerror(error);
    }
}

// The flags would empty or create a file as part of the open itself, so checking the descriptor
// afterwards would be too late. The tests therefore look at the files as well as at the returned
// error.
TEST_F(TrustedPath, ChangesNothingThroughARefusedLink)
{
    int fd = trusted_open(at("other_to_root").c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    // Still holding its text shows that O_TRUNC did not reach the file before the link was
    // refused.
    EXPECT_EQ(contents(at("root_file")), "root");

    // A user's link to a missing name would have root create a file the user chose.
    fd = trusted_open(at("other_to_missing").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    EXPECT_EQ(access(at("missing_o").c_str(), F_OK), -1);

    // Here the link is a directory on the way and not the last name; nothing may be created behind
    // it either.
    fd = trusted_open(at("other_to_root_dir/new").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    EXPECT_EQ(access(at("root_dir/new").c_str(), F_OK), -1);
}

// The counterpart of the refusals: the same flags have to take effect where the rule lets the link
// through, on a user's link to the user's own file and on root's link to a name that does not
// exist yet.
TEST_F(TrustedPath, TruncatesAndCreatesThroughAnAllowedLink)
{
    int fd = trusted_open(at("other_to_other").c_str(), O_WRONLY | O_TRUNC, 0);
    ASSERT_GE(fd, 0) << error_text(errno);
    close(fd);
    EXPECT_EQ(contents(at("other_file")), "");

    fd = trusted_open(at("root_to_missing").c_str(), O_WRONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0) << error_text(errno);
    close(fd);
    struct stat created;
    // lstat looks at the name itself, so the regular file must have been created at missing_r,
    // where the link leads.
    ASSERT_EQ(lstat(at("missing_r").c_str(), &created), 0);
    EXPECT_TRUE(S_ISREG(created.st_mode));
}

// These links are root's and would be followed under the rule, so the failures come from the flags
// alone. O_NOFOLLOW gives ELOOP for a final link, and O_CREAT with O_EXCL gives EEXIST because the
// link's own name already exists, even though its target does not.
TEST_F(TrustedPath, NoFollowRefusesAnyFinalLinkAndExclusiveCreateNeverFollows)
{
    EXPECT_EQ(trusted_open(at("root_to_root").c_str(), O_RDONLY | O_NOFOLLOW, 0), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(trusted_open(at("root_to_missing").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(access(at("missing_r").c_str(), F_OK), -1);
    // Links before the last name are still followed under the rule.
    int fd = trusted_open(at("root_to_root_dir/inner").c_str(), O_RDONLY | O_NOFOLLOW, 0);
    EXPECT_EQ(open_result(fd), "root inner");
}

TEST_F(TrustedPath, ParentIsTheDirectoryBeforeTheLastNameWhichIsNotResolved)
{
    struct parent_case {
        std::string path;
        const char *name;     // expected last name
        const char *resolved; // a file that must be found in the returned directory, or null
        int error;            // or the failure
    };
    // The resolved column proves which directory came back. For "root_dir/" the last name keeps
    // its slash and the directory is the one above, where root_file is found. For "/" there is no
    // last name, so the name is "." and the directory is the root, where tmp is looked for. A
    // refused link matters only before the last name: other_to_root_dir/x fails, while
    // other_to_root alone is handed back as a name.
    const parent_case cases[] = {
        {at("root_to_root_dir/inner"), "inner", "inner", 0},
        {at("other_to_other_dir/x"), "x", "inner", 0},
        {at("other_to_root_dir/x"), nullptr, nullptr, EUNTRUSTEDLINK},
        {at("root_dir/"), "root_dir/", "root_file", 0},
        {at("other_to_root"), "other_to_root", "root_file", 0}, // the last name is not followed
        {"/", ".", "tmp", 0},
        {"//", ".", "tmp", 0},
        {"", nullptr, nullptr, ENOENT},
        {at("root_file/x"), nullptr, nullptr, ENOTDIR},
    };
    for (const parent_case &c : cases) {
        SCOPED_TRACE(c.path);
        // Reset for each case, so that a name left from the case before cannot satisfy the
        // comparison.
        const char *name = nullptr;
        int fd = trusted_parent(c.path.c_str(), &name);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error) << error_text(errno);
            continue;
        }
        ASSERT_GE(fd, 0) << error_text(errno);
        EXPECT_STREQ(name, c.name);
        // Without following links, so that the entry itself has to be in the returned directory,
        // whatever it may lead to.
        EXPECT_EQ(faccessat(fd, c.resolved, F_OK, AT_SYMLINK_NOFOLLOW), 0);
        // Readable, so that it can be flushed after a rename.
        EXPECT_EQ(fsync(fd), 0) << error_text(errno);
        close(fd);
    }

    // A single name: the current directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const char *name = nullptr;
    int fd = trusted_parent("root_file", &name);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(name, "root_file");
    EXPECT_EQ(faccessat(fd, "root_dir", F_OK, 0), 0);
    close(fd);
    // The working directory belongs to the whole process. Leaving dir before TearDown removes it
    // keeps later tests from running in a directory that is gone.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(TrustedPath, DirectoryFollowsTheRuleForEveryComponent)
{
    const open_case cases[] = {
        {"root_to_root_dir", "inner"},    {"other_to_other_dir", "inner"},
        {"other_to_root_dir", refused()}, {"root_file", failed(ENOTDIR)},
        {"loop_a", failed(ELOOP)},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.path);
        int fd = trusted_directory(at(c.path).c_str());
        // Three outcomes are kept apart: "inner" for the right kind of directory, "?" for one that
        // opened but lacks that file, and the error's text. A wrong directory thus fails the
        // comparison instead of passing for a success. errno is read before anything is closed.
        std::string result =
            fd >= 0 ? (faccessat(fd, "inner", F_OK, 0) == 0 ? "inner" : "?") : failed(errno);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(result, c.expected);
    }
}

// The effective user's own link is followed wherever it leads, as the user could open that
// file by its own name.
TEST_F(TrustedPath, FollowsTheEffectiveUsersOwnLink)
{
    // The file stays root's, so with root running this link would be refused just as other_to_root
    // is. Only the change of effective user makes the difference. The mode is set explicitly
    // because the umask could have taken away the others' read permission.
    write_bytes(at("readable"), "readable");
    ASSERT_EQ(chmod(at("readable").c_str(), 0644), 0);
    make_link("readable", "other_to_readable", OTHER);
    // Changing ids affects the whole process and could not be undone, so a child does it and
    // reports through its exit code: 0 for success, 1 for a wrong result, 2 when the ids could not
    // be changed.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group goes first, since after giving up root's user id the process may no longer
        // change its groups. Setting the real, effective and saved ids leaves no way back to root.
        if (setresgid(OTHER, OTHER, OTHER) != 0 || setresuid(OTHER, OTHER, OTHER) != 0)
            _exit(2);
        int fd = trusted_open(at("other_to_readable").c_str(), O_RDONLY, 0);
        _exit(fd >= 0 && read_all(fd) == "readable" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The rule's table for an effective user that is not root (1000), with root (0), a third account
// (2000) and the directory's owner as the link's owner.
TEST(JudgeLink, FollowsALinkAsFarAsThoseWhoCanRenameItInItsDirectoryAllow)
{
    using enum link_verdict;
    constexpr uid_t SELF = 1000, THIRD = 2000;
    // One directory and the verdicts for three links in it, owned by root, by the effective user
    // and by a third account.
    struct judge_case {
        const char *directory;
        uid_t dir_owner;
        mode_t dir_mode;
        link_verdict by_root, by_self, by_third;
    };
    // In root's 0755 directory the links of root and of the user may lead anywhere, but a third
    // account's only to what that account owns. Group write changes nothing in this table: 0775
    // gives the same verdicts as 0755. Write permission for others without the sticky bit (0777,
    // 0702) refuses all three links, whoever owns the directory. With the sticky bit (01777) a
    // third account's link is still followed to its owner's own files, while those of root and the
    // user are refused.
    const judge_case cases[] = {
        {"root's, private", 0, 0755, anywhere, anywhere, to_its_owners_own},
        {"the user's, private", SELF, 0700, anywhere, anywhere, to_its_owners_own},
        {"root's, its group's too", 0, 0775, anywhere, anywhere, to_its_owners_own},
        {"the user's, its group's too", SELF, 02770, anywhere, anywhere, to_its_owners_own},
        {"another account's", THIRD, 0755, refused, refused, to_its_owners_own},
        {"another account's, read-only", THIRD, 0555, refused, refused, to_its_owners_own},
        {"another account's, its group's", THIRD, 0775, refused, refused, to_its_owners_own},
        {"root's, sticky, everyone's", 0, 01777, refused, refused, to_its_owners_own},
        {"another's, sticky, everyone's", THIRD, 01777, refused, refused, to_its_owners_own},
        {"the user's, sticky, everyone's", SELF, 01777, refused, refused, to_its_owners_own},
        {"root's, everyone's", 0, 0777, refused, refused, refused},
        {"the user's, everyone's", SELF, 0777, refused, refused, refused},
        {"another's, everyone's", THIRD, 0777, refused, refused, refused},
        {"another's, only others may write", THIRD, 0702, refused, refused, refused},
    };
    for (const judge_case &c : cases) {
        SCOPED_TRACE(c.directory);
        // The arguments are the directory's owner, its mode, the link's owner and the effective
        // user. S_IFDIR is added so that the mode looks as it would in a struct stat.
        EXPECT_EQ(judge_link(c.dir_owner, S_IFDIR | c.dir_mode, 0, SELF), c.by_root);
        EXPECT_EQ(judge_link(c.dir_owner, S_IFDIR | c.dir_mode, SELF, SELF), c.by_self);
        EXPECT_EQ(judge_link(c.dir_owner, S_IFDIR | c.dir_mode, THIRD, SELF), c.by_third);
    }
    // In another account's directory, a third account's link is refused: the directory's owner
    // could rename it.
    EXPECT_EQ(judge_link(THIRD, S_IFDIR | 0755, 3000, SELF), refused);
    // Root running: root is both trusted owners.
    EXPECT_EQ(judge_link(0, S_IFDIR | 01777, 0, 0), refused);
    // The third account owns both the directory and the link, so the verdict is the same as for
    // SELF in the table's row for another account's 0755 directory.
    EXPECT_EQ(judge_link(THIRD, S_IFDIR | 0755, THIRD, 0), to_its_owners_own);
}

TEST(WritableByRootAndSelfAlone, TakesOnlyTheirDirectoriesWithoutGroupOrOtherWrite)
{
    // Builds the stat by hand, all zero but for owner and mode, so that any combination can be
    // tried without making a directory or being root.
    auto with = [](uid_t owner, mode_t mode) {
        struct stat st {};
        st.st_uid = owner;
        st.st_mode = S_IFDIR | mode;
        return writable_by_root_and_self_alone(st);
    };
    EXPECT_TRUE(with(0, 0755));
    EXPECT_TRUE(with(geteuid(), 0700));
    // The sticky bit alone gives nobody write permission, so it does not count against the
    // directory.
    EXPECT_TRUE(with(0, 01755));
    // Stricter than judge_link, for which root's directory with mode 0775 is as good as one with
    // 0755: here group write is enough to say no.
    EXPECT_FALSE(with(0, 0775));
    EXPECT_FALSE(with(0, 01777));
    // An owner that is neither root nor the effective user fails even though nobody but that owner
    // may write.
    EXPECT_FALSE(with(geteuid() + 1, 0755));
}

// The place rule's table: the link's place (held, one account, everyone) against its directory
// and its owner, for an effective user that is not root (1000).
TEST(JudgeLinkInPlace, TreatsALinkAsTheAccountsWhoDecidesItsPlace)
{
    using enum link_verdict;
    constexpr uid_t SELF = 1000, A = 2000, B = 3000, NONE = 0;
    const place held = held_place(), of_a = account_place(A), all = everyones_place();
    struct place_case {
        const char *what;
        place where;
        uid_t dir_owner;
        mode_t dir_mode;
        uid_t link_owner;
        link_verdict verdict;
        uid_t account;
        int refusal;
    };
    const place_case cases[] = {
        {"root's link, held", held, 0, 0755, 0, anywhere, 0, EUNTRUSTEDLINK},
        {"the user's link, held", held, SELF, 0700, SELF, anywhere, SELF, EUNTRUSTEDLINK},
        {"an account's link, held", held, 0, 0755, A, to_its_owners_own, A, EUNTRUSTEDLINK},
        {"root's link in a sticky directory, held", held, 0, 01777, 0, refused, 0, EUNTRUSTEDLINK},
        {"root's link in root's directory in A's tree", of_a, 0, 0755, 0, to_its_places_account, A,
         EUNTRUSTEDPLACE},
        {"root's link in A's directory", of_a, A, 0755, 0, to_its_places_account, A,
         EUNTRUSTEDPLACE},
        {"the user's link in A's directory", of_a, A, 0755, SELF, to_its_places_account, A,
         EUNTRUSTEDPLACE},
        {"A's link in A's directory", of_a, A, 0755, A, to_its_places_account, A, EUNTRUSTEDLINK},
        {"B's link in A's directory", of_a, A, 0755, B, to_its_places_account, A, EUNTRUSTEDLINK},
        {"A's link in a sticky directory", of_a, 0, 01777, A, to_its_places_account, A,
         EUNTRUSTEDLINK},
        {"root's link in an open directory", all, 0, 0777, 0, refused, NONE, EUNTRUSTEDPLACE},
        {"A's link in an open directory", all, 0, 0777, A, refused, NONE, EUNTRUSTEDLINK},
        {"A's link in B's sticky directory", all, B, 01777, A, to_its_owners_own, A,
         EUNTRUSTEDLINK},
        {"A's link in a sticky directory below an open one", all, 0, 01777, A, to_its_owners_own, A,
         EUNTRUSTEDLINK},
        {"root's link in root's directory below an open one", all, 0, 0755, 0, refused, NONE,
         EUNTRUSTEDPLACE},
        {"A's link in root's directory below an open one", all, 0, 0755, A, refused, NONE,
         EUNTRUSTEDLINK},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.what);
        link_judgement judged =
            judge_link_in_place(c.where, status_with(c.dir_owner, S_IFDIR | c.dir_mode),
                                status_with(c.link_owner, S_IFLNK | 0777), SELF);
        EXPECT_EQ(judged.verdict, c.verdict);
        if (c.verdict != refused && c.verdict != anywhere) {
            EXPECT_EQ(judged.account, c.account);
        }
        if (c.verdict != anywhere) {
            EXPECT_EQ(judged.refusal, c.refusal);
        }
    }
}

// Links in directories of every kind, each owned by root (euid), by OTHER or by THIRD, each link
// leading to a file of its own owner or of root, opened by root.
class LinksByDirectory : public TrustedPath {
protected:
    // Differs from both root and OTHER, so that a link can belong to someone who owns neither its
    // directory nor the other targets.
    static constexpr uid_t THIRD = 65533;

    struct place {
        const char *name;
        uid_t owner;
        mode_t mode;
    };
    // Four modes, each once in root's hands and once in OTHER's, so that the effect of the
    // directory's owner can be told from that of its mode. The test's rows refer to these names.
    static constexpr place places[] = {
        {"private", 0, 0755},    {"grouped", 0, 0775},
        {"others", OTHER, 0755}, {"others_grouped", OTHER, 0775},
        {"sticky", 0, 01777},    {"others_sticky", OTHER, 01777},
        {"open", 0, 0777},       {"others_open", OTHER, 0777},
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TrustedPath::SetUp());
        // A skip is not a fatal failure, so the assertion above lets it pass. Without this return
        // the setup would go on with an empty dir and write to paths directly under the root
        // directory.
        if (IsSkipped())
            return;
        write_bytes(at("third_file"), "third");
        own(at("third_file"), THIRD);
        for (const place &p : places) {
            std::string d = p.name;
            // mkdir's mode is cut by the umask, so with 022 a requested 0777 would become 0755 and
            // the open directories would not be open. chmod sets the exact bits, the sticky one
            // included.
            ASSERT_EQ(mkdir(at(d).c_str(), 0700), 0);
            own(at(d), p.owner);
            ASSERT_EQ(chmod(at(d).c_str(), p.mode), 0);
            // The texts are absolute because these links sit one level down: a plain "root_file"
            // would be looked for inside the directory of the link.
            make_link(dir + "/root_file", d + "/root_to_root", 0);
            make_link(dir + "/other_file", d + "/root_to_other", 0);
            make_link(dir + "/other_file", d + "/other_to_other", OTHER);
            make_link(dir + "/root_file", d + "/other_to_root", OTHER);
            make_link(dir + "/third_file", d + "/third_to_third", THIRD);
            make_link(dir + "/root_dir", d + "/root_to_root_dir", 0);
            make_link(dir + "/other_dir", d + "/other_to_other_dir", OTHER);
        }
    }
};

// X: refused for its owner; P: root's own link refused for its place, which another account
// decides. In another account's directory (sticky or not) every link counts as that account's:
// it leads to that account's files, root's own included.
TEST_F(LinksByDirectory, FollowsEachLinkAsItsPlaceAndDirectoryAllow)
{
    const std::string R = "root", O = "other", T = "third", X = refused(), P = refused_for_place();
    struct row {
        const char *place;
        std::string root_to_root, root_to_other, other_to_other, other_to_root, third_to_third;
    };
    const row rows[] = {
        {"private", R, O, O, X, T}, {"grouped", R, O, O, X, T},
        {"others", P, O, O, X, X},  {"others_grouped", P, O, O, X, X},
        {"sticky", X, X, O, X, T},  {"others_sticky", P, O, O, X, T},
        {"open", P, P, X, X, X},    {"others_open", P, P, X, X, X},
    };
    for (const row &r : rows) {
        const std::pair<const char *, std::string> links[] = {
            {"root_to_root", r.root_to_root},     {"root_to_other", r.root_to_other},
            {"other_to_other", r.other_to_other}, {"other_to_root", r.other_to_root},
            {"third_to_third", r.third_to_third},
        };
        for (const auto &[link, expected] : links) {
            std::string path = std::string(r.place) + "/" + link;
            SCOPED_TRACE(path);
            EXPECT_EQ(open_result(trusted_open(at(path).c_str(), O_RDONLY, 0)), expected);
        }
        // The same rule on the way to a file, and for the directory part of a path.
        std::string via_root = std::string(r.place) + "/root_to_root_dir/inner";
        std::string via_other = std::string(r.place) + "/other_to_other_dir/inner";
        SCOPED_TRACE(r.place);
        bool root_ok = r.root_to_root == R;
        bool other_ok = r.other_to_other == O;
        EXPECT_EQ(open_result(trusted_open(at(via_root).c_str(), O_RDONLY, 0)),
                  root_ok ? "root inner" : r.root_to_root);
        EXPECT_EQ(open_result(trusted_open(at(via_other).c_str(), O_RDONLY, 0)),
                  other_ok ? "other inner" : r.other_to_other);
        const char *name = nullptr;
        int parent = trusted_parent(at(via_root).c_str(), &name);
        EXPECT_EQ(parent >= 0, root_ok) << error_text(errno);
        if (parent >= 0)
            close(parent);
        int directory = trusted_directory(at(std::string(r.place) + "/root_to_root_dir").c_str());
        EXPECT_EQ(directory >= 0, root_ok) << error_text(errno);
        if (directory >= 0)
            close(directory);
    }
}

// A missing target has no owner to compare with the link's, so a verdict that limits a link to its
// owner's own files cannot allow a creation. The "others" link shows this: OTHER's link in that
// directory may open OTHER's existing file, yet may not create one.
TEST_F(LinksByDirectory, CreatesThroughAFinalLinkOnlyWhereItMayLeadAnywhere)
{
    make_link(dir + "/made_private", "private/root_to_missing", 0);
    make_link(dir + "/made_sticky", "sticky/root_to_missing", 0);
    make_link(dir + "/made_others", "others/other_to_missing", OTHER);
    int fd = trusted_open(at("private/root_to_missing").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_GE(fd, 0) << error_text(errno);
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(access(at("made_private").c_str(), F_OK), 0);
    for (const char *link : {"sticky/root_to_missing", "others/other_to_missing"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(trusted_open(at(link).c_str(), O_WRONLY | O_CREAT, 0600), -1);
        EXPECT_EQ(errno, EUNTRUSTEDLINK);
    }
    // The error alone would not show that the file had not been made before the refusal.
    EXPECT_EQ(access(at("made_sticky").c_str(), F_OK), -1);
    EXPECT_EQ(access(at("made_others").c_str(), F_OK), -1);
}

TEST_F(TrustedPath, OpenWithDirectoryNamesTheDirectoryOfTheLastNameAfterEveryLink)
{
    // Two links in a row end in root_dir, although both links lie in dir. The directory reported
    // must be the one that holds the file at the end, not the one that holds a link.
    make_link("root_dir/inner", "root_to_inner", 0);
    make_link("root_to_inner", "root_to_root_to_inner", 0);
    struct stat expected_dir, root_dir;
    ASSERT_EQ(stat(dir.c_str(), &expected_dir), 0);
    ASSERT_EQ(stat(at("root_dir").c_str(), &root_dir), 0);
    const std::pair<const char *, const struct stat *> cases[] = {
        {"root_file", &expected_dir},          {"root_to_inner", &root_dir},
        {"root_to_root_to_inner", &root_dir},  {"root_to_root_dir/inner", &root_dir},
        {"other_to_other_dir/inner", nullptr}, // checked below: other_dir
    };
    struct stat other_dir;
    ASSERT_EQ(stat(at("other_dir").c_str(), &other_dir), 0);
    for (const auto &[path, want] : cases) {
        SCOPED_TRACE(path);
        // The null entry stands for other_dir, whose stat is taken only after the table.
        const struct stat *expected = want != nullptr ? want : &other_dir;
        struct stat found {};
        int fd = trusted_open_with_directory(at(path).c_str(), O_RDONLY, 0, &found);
        ASSERT_GE(fd, 0) << error_text(errno);
        close(fd);
        // An inode number is unique only within one filesystem, so the device has to match too
        // before the two are the same directory.
        EXPECT_EQ(found.st_ino, expected->st_ino);
        EXPECT_EQ(found.st_dev, expected->st_dev);
    }
    struct stat unused;
    EXPECT_EQ(trusted_open_with_directory(at("other_to_root").c_str(), O_RDONLY, 0, &unused), -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
}

// A build account's staging tree (OTHER's), holding root's directories, files and links as root's
// earlier runs made them, and root's vault beside it:
//   vault/secret; stage/R1/ (root's) with root's links x -> ../../vault and abs -> vault;
//   stage/usr/lib/libfoo (root's), root's links stage/lib -> usr/lib, stage/usr/lib64 -> ../lib;
//   the account's own stage/own/mine and links own_link -> own, to_roots -> usr/lib,
//   to_vault -> vault; tmp/ (root's, sticky, everyone's) holding root's x/ with its link out ->
//   vault; open/ (everyone's) holding root's d/ with its link out -> vault.
class PlaceRule : public TrustedPath {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TrustedPath::SetUp());
        if (IsSkipped())
            return;
        directory("vault", 0, 0700);
        write_bytes(at("vault/secret"), "secret");
        directory("stage", OTHER, 0755);
        directory("stage/R1", 0, 0755);
        make_link("../../vault", "stage/R1/x", 0);
        make_link(dir + "/vault", "stage/R1/abs", 0);
        directory("stage/usr", 0, 0755);
        directory("stage/usr/lib", 0, 0755);
        write_bytes(at("stage/usr/lib/libfoo"), "foo");
        make_link("usr/lib", "stage/lib", 0);
        make_link("../lib", "stage/usr/lib64", 0);
        directory("stage/own", OTHER, 0755);
        write_bytes(at("stage/own/mine"), "mine");
        own(at("stage/own/mine"), OTHER);
        make_link("own", "stage/own_link", OTHER);
        make_link("usr/lib", "stage/to_roots", OTHER);
        make_link(dir + "/vault", "stage/to_vault", OTHER);
        directory("tmp", 0, 01777);
        directory("tmp/x", 0, 0755);
        make_link(dir + "/vault", "tmp/x/out", 0);
        directory("open", 0, 0777);
        directory("open/d", 0, 0755);
        make_link(dir + "/vault", "open/d/out", 0);
    }

    void directory(const std::string &name, uid_t owner, mode_t mode)
    {
        ASSERT_EQ(mkdir(at(name).c_str(), 0700), 0) << name;
        own(at(name), owner);
        ASSERT_EQ(chmod(at(name).c_str(), mode), 0) << name;
    }
};

TEST_F(PlaceRule, FollowsALinkOnlyAsFarAsTheAccountThatDecidesItsPlaceCouldReach)
{
    const std::string X = refused(), P = refused_for_place();
    const open_case cases[] = {
        {"stage/R1/x/secret", P},          // root's own link, in a tree the account can rearrange
        {"stage/R1/abs/secret", P},        // the same with an absolute text
        {"stage/lib/libfoo", "foo"},       // root's links that stay inside the tree
        {"stage/usr/lib64/libfoo", "foo"}, // with a ".." that stays inside it too
        {"stage/to_roots/libfoo", "foo"},  // the account's link to root's files in its tree
        {"stage/own_link/mine", "mine"},   // the account's link to its own files
        {"stage/to_vault/secret", X},      // the account's link out of its tree
        {"tmp/x/out/secret", "secret"},    // root's /tmp/x, held by root: anywhere
        {"open/d/out/secret", P},          // below a directory everyone may rename in
    };
    int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(open_result(trusted_open(at(c.path).c_str(), O_RDONLY, 0)), c.expected);
        EXPECT_EQ(open_result(trusted_openat(dir_fd, c.path, O_RDONLY, 0)), c.expected);
    }
    close(dir_fd);
}

// A relative path's start is judged by who can rename it or a directory above it, as every other
// directory is: a descriptor held of it changes nothing about what stands where the walk goes.
TEST_F(PlaceRule, JudgesARelativePathsStartByWhoCanRenameIt)
{
    int r1 = open(at("stage/R1").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(r1, 0);
    EXPECT_EQ(open_result(trusted_openat(r1, "x/secret", O_RDONLY, 0)), refused_for_place());
    close(r1);
    EXPECT_EXIT(
        {
            if (chdir(at("stage/R1").c_str()) != 0)
                std::_Exit(2);
            int fd = trusted_open("x/secret", O_RDONLY, 0);
            std::_Exit(fd == -1 && errno == EUNTRUSTEDPLACE ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The account moves R2 aside and renames R1 to R2: root's link it then finds under R2's name is
// refused, for every use of a directory part, and nothing is made in the vault.
TEST_F(PlaceRule, RefusesRootsLinkInADirectoryTheAccountRenamed)
{
    directory("stage/R2", 0, 0755);
    directory("stage/R2/x", 0, 0755);
    ASSERT_EQ(rename(at("stage/R2").c_str(), at("stage/aside").c_str()), 0);
    ASSERT_EQ(rename(at("stage/R1").c_str(), at("stage/R2").c_str()), 0);
    const char *name = nullptr;
    EXPECT_EQ(trusted_parent(at("stage/R2/x/secret").c_str(), &name), -1);
    EXPECT_EQ(errno, EUNTRUSTEDPLACE);
    EXPECT_EQ(trusted_directory(at("stage/R2/x").c_str()), -1);
    EXPECT_EQ(errno, EUNTRUSTEDPLACE);
    EXPECT_EQ(trusted_open(at("stage/R2/x/new").c_str(), O_WRONLY | O_CREAT, 0600), -1);
    EXPECT_EQ(errno, EUNTRUSTEDPLACE);
    EXPECT_EQ(access(at("vault/new").c_str(), F_OK), -1);
    EXPECT_EQ(contents(at("vault/secret")), "secret");
}

TEST_F(PlaceRule, LeavesNoDescriptorOpenBehind)
{
    const std::vector<int> before = open_descriptors();
    for (const char *path : {"stage/to_roots/libfoo", "stage/R1/x/secret", "open/d/out/secret",
                             "stage/usr/lib64/libfoo"}) {
        SCOPED_TRACE(path);
        for (int flags : {O_RDONLY, O_PATH}) {
            int fd = trusted_open(at(path).c_str(), flags, 0);
            if (fd >= 0)
                close(fd);
            EXPECT_EQ(open_descriptors(), before);
        }
    }
}

TEST_F(TrustedPath, PathNameIsTheAbsolutePathOfTheComponentsFollowed)
{
    std::string parent = dir.substr(0, dir.rfind('/'));
    struct name_case {
        std::string path;
        std::string expected;
    };
    const name_case cases[] = {
        {"root_file", dir + "/root_file"},
        {"./root_dir/../root_file", dir + "/root_file"},
        {"root_to_root_dir/inner", dir + "/root_dir/inner"},
        {"root_to_root_dir/", dir + "/root_dir"},
        {"absolute_root", dir + "/root_file"},
        {"chain/3", dir + "/root_file"}, // relative texts go on from their links' directory
        {"other_to_other_dir/inner", dir + "/other_dir/inner"},
        {"..", parent.empty() ? "/" : parent},
        {"/", "/"},
        {"//" + dir.substr(1) + "//root_dir///inner", dir + "/root_dir/inner"},
        {"other_to_root", refused()},
        {"root_through_other", refused()},
        {"root_to_missing", failed(ENOENT)},
        {"", failed(ENOENT)},
    };
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0)
                std::_Exit(2);
            int wrong = 0;
            for (const name_case &c : cases) {
                char text[PATH_MAX];
                std::string got = trusted_path_name(c.path.c_str(), text) == 0
                                      ? std::string(text)
                                      : "error: " + std::string(error_text(errno));
                if (got != c.expected) {
                    fprintf(stderr, "%s: %s, not %s\n", c.path.c_str(), got.c_str(),
                            c.expected.c_str());
                    wrong = 1;
                }
            }
            std::_Exit(wrong);
        },
        testing::ExitedWithCode(0), "");
    // A text that does not fit is refused, not cut.
    char small[8];
    EXPECT_EQ(trusted_path_name(at("root_file").c_str(), small), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(TrustedPath, ParentNamedIsTheDirectoryHeldWithItsPath)
{
    struct named_case {
        std::string path;
        std::string dir_text;
        const char *name;
    };
    const named_case cases[] = {
        {at("root_to_root_dir/inner"), dir + "/root_dir", "inner"},
        {at("other_to_other_dir/new/"), dir + "/other_dir", "new/"},
        {at("chain/2"), dir + "/chain", "2"},
        {"/", "/", "."},
    };
    for (const named_case &c : cases) {
        SCOPED_TRACE(c.path);
        char text[PATH_MAX];
        int text_error = -1;
        const char *name = nullptr;
        int fd = trusted_parent_named(c.path.c_str(), &name, text, &text_error);
        ASSERT_GE(fd, 0) << error_text(errno);
        EXPECT_EQ(text_error, 0);
        EXPECT_EQ(text, c.dir_text);
        EXPECT_STREQ(name, c.name);
        struct stat held, by_text;
        EXPECT_EQ(fstat(fd, &held), 0);
        EXPECT_EQ(stat(text, &by_text), 0);
        EXPECT_EQ(held.st_ino, by_text.st_ino);
        close(fd);
    }
    const char *name = nullptr;
    char text[PATH_MAX];
    int text_error = 0;
    EXPECT_EQ(trusted_parent_named(at("other_to_root_dir/x").c_str(), &name, text, &text_error),
              -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    // Without room for its path, the directory is still handed back.
    char small[4];
    int fd = trusted_parent_named(at("root_dir/inner").c_str(), &name, small, &text_error);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(text_error, ENAMETOOLONG);
    if (fd >= 0)
        close(fd);
}

// Every descriptor handed back, by the one-call path and by the walk, is closed on exec, so that
// no program the callers start inherits a directory or file of theirs.
class TrustedPathDescriptors : public TempDirTest {};

TEST_F(TrustedPathDescriptors, AreAllCloseOnExec)
{
    // The effective user's own links in its own directory: followed as the user, root or not.
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_bytes(dir + "/sub/file", "x");
    ASSERT_EQ(symlink("sub", (dir + "/to_sub").c_str()), 0);
    ASSERT_EQ(symlink("sub/file", (dir + "/to_file").c_str()), 0);
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    std::vector<std::pair<std::string, int>> opened;
    // Collects each descriptor with a label and leaves it open; the loop at the end checks and
    // closes them all, so a failure names the call and path it came from.
    auto keep = [&](const std::string &what, int fd) {
        opened.emplace_back(what, fd);
    };
    const char *name = nullptr;
    // A path without links, one with a link on the way and one with a final link, so that each
    // function is tried on all three.
    for (const char *path : {"sub/file", "to_sub/file", "to_file"}) {
        std::string full = dir + "/" + path;
        keep(std::string("trusted_parent ") + path, trusted_parent(full.c_str(), &name));
        keep(std::string("trusted_open ") + path, trusted_open(full.c_str(), O_RDONLY, 0));
        keep(std::string("trusted_open O_PATH ") + path, trusted_open(full.c_str(), O_PATH, 0));
        keep(std::string("trusted_openat ") + path, trusted_openat(dir_fd, path, O_RDONLY, 0));
        keep(std::string("trusted_openat O_WRONLY ") + path,
             trusted_openat(dir_fd, path, O_WRONLY | O_APPEND, 0));
        struct stat holder;
        keep(std::string("trusted_open_with_directory ") + path,
             trusted_open_with_directory(full.c_str(), O_RDONLY, 0, &holder));
    }
    for (const char *path : {"sub", "to_sub", "to_sub/"}) {
        std::string full = dir + "/" + path;
        keep(std::string("trusted_directory ") + path, trusted_directory(full.c_str()));
        keep(std::string("trusted_openat O_DIRECTORY ") + path,
             trusted_openat(dir_fd, path, O_RDONLY | O_DIRECTORY, 0));
    }
    keep("trusted_parent /", trusted_parent("/", &name));
    keep("trusted_directory /", trusted_directory("/"));
    keep("trusted_open /", trusted_open("/", O_RDONLY | O_DIRECTORY, 0));
    keep("trusted_open of a created file",
         trusted_open((dir + "/to_sub/new").c_str(), O_WRONLY | O_CREAT, 0600));
    // A directory that may be searched but not read comes back as O_PATH.
    ASSERT_EQ(mkdir((dir + "/search_only").c_str(), 0111), 0);
    // Root may read a directory whatever its mode, so this case exists only for other users.
    if (geteuid() != 0)
        keep("trusted_directory of a search-only directory",
             trusted_directory((dir + "/search_only").c_str()));
    for (const auto &[what, fd] : opened) {
        SCOPED_TRACE(what);
        ASSERT_GE(fd, 0) << error_text(errno);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
    close(dir_fd);
    // Listing a directory needs read permission, which mode 0111 does not give, so it is restored
    // before TearDown removes the tree.
    chmod((dir + "/search_only").c_str(), 0755);
}

// Every resolution, whatever its end (a file handed back, a link refused, a loop, a missing name,
// a target looked at and then opened), closes every descriptor it opened on the way but the one it
// hands back, and closes none of the caller's.
TEST_F(TrustedPath, LeavesNoDescriptorOpenBehindWhateverTheOutcome)
{
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    const std::vector<int> before = open_descriptors();
    struct stat holder;
    const char *name = nullptr;
    const std::pair<const char *, std::function<int()>> resolutions[] = {
        {"a link on the way",
         [&] {
             return trusted_open(at("root_to_root_dir/inner").c_str(), O_RDONLY, 0);
         }},
        {"a user's link to its own file",
         [&] {
             return trusted_open(at("other_to_other").c_str(), O_RDONLY, 0);
         }},
        {"its target looked at only",
         [&] {
             return trusted_open(at("other_to_other").c_str(), O_PATH, 0);
         }},
        {"its target truncated",
         [&] {
             return trusted_open(at("other_to_other").c_str(), O_WRONLY | O_TRUNC, 0);
         }},
        {"a refused link",
         [&] {
             return trusted_open(at("other_to_root").c_str(), O_RDONLY, 0);
         }},
        {"a refused link on the way",
         [&] {
             return trusted_open(at("other_to_root_dir/inner").c_str(), O_RDONLY, 0);
         }},
        {"a refused creation",
         [&] {
             return trusted_open(at("other_to_missing").c_str(), O_WRONLY | O_CREAT, 0600);
         }},
        {"a loop",
         [&] {
             return trusted_open(at("loop_a").c_str(), O_RDONLY, 0);
         }},
        {"past the limit",
         [&] {
             return trusted_open(at("chain/40").c_str(), O_RDONLY, 0);
         }},
        {"a missing target",
         [&] {
             return trusted_open(at("root_to_missing").c_str(), O_RDONLY, 0);
         }},
        {"no directory",
         [&] {
             return trusted_open(at("other_to_root/").c_str(), O_RDONLY, 0);
         }},
        {"a final link not followed",
         [&] {
             return trusted_openat(dir_fd, "root_to_root", O_RDONLY | O_NOFOLLOW, 0);
         }},
        {"relative to the caller's directory",
         [&] {
             return trusted_openat(dir_fd, "root_to_root_dir/inner", O_RDONLY, 0);
         }},
        {"an absolute link text",
         [&] {
             return trusted_openat(dir_fd, "absolute_root", O_RDONLY, 0);
         }},
        {"the parent through a link",
         [&] {
             return trusted_parent(at("root_to_root_dir/inner").c_str(), &name);
         }},
        {"the parent through a refused link",
         [&] {
             return trusted_parent(at("other_to_root_dir/inner").c_str(), &name);
         }},
        {"a directory through a link",
         [&] {
             return trusted_directory(at("root_to_root_dir").c_str());
         }},
        {"with its directory",
         [&] {
             return trusted_open_with_directory(at("root_to_root_dir/inner").c_str(), O_RDONLY, 0,
                                                &holder);
         }},
        {"with its directory, refused",
         [&] {
             return trusted_open_with_directory(at("other_to_root").c_str(), O_RDONLY, 0, &holder);
         }},
        {"the path of a file through links",
         [&] {
             char text[PATH_MAX];
             return trusted_path_name(at("chain/3").c_str(), text) == 0 ? -1 : -2;
         }},
        {"the path of a refused link",
         [&] {
             char text[PATH_MAX];
             return trusted_path_name(at("other_to_root").c_str(), text) == 0 ? -1 : -2;
         }},
        {"the parent with its path",
         [&] {
             char text[PATH_MAX];
             int text_error;
             return trusted_parent_named(at("root_to_root_dir/inner").c_str(), &name, text,
                                         &text_error);
         }},
    };
    for (const auto &[what, resolve] : resolutions) {
        SCOPED_TRACE(what);
        int fd = resolve();
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(open_descriptors(), before);
    }
    close(dir_fd);
}

} // namespace
