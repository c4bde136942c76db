#include "platform/trusted_path.h"

#include "platform/error_codes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

    void own(const std::string &path, uid_t owner)
    {
        ASSERT_EQ(fchownat(AT_FDCWD, path.c_str(), owner, owner, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    void make_link(const std::string &text, const std::string &name, uid_t owner)
    {
        ASSERT_EQ(symlink(text.c_str(), at(name).c_str()), 0) << name;
        own(at(name), owner);
    }
};

// What opening a path gives: its contents, or the error.
std::string open_result(int fd)
{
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
std::string failed(int code)
{
    return std::string("error: ") + error_text(code);
}

struct open_case {
    const char *path;
    std::string expected;
};

TEST_F(TrustedPath, OpensAFileWhereTheRuleAllowsEveryLinkOnTheWay)
{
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

TEST_F(TrustedPath, ChangesNothingThroughARefusedLink)
{
    int fd = trusted_open(at("other_to_root").c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    EXPECT_EQ(contents(at("root_file")), "root");

    // A user's link to a missing name would have root create a file the user chose.
    fd = trusted_open(at("other_to_missing").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    EXPECT_EQ(access(at("missing_o").c_str(), F_OK), -1);

    fd = trusted_open(at("other_to_root_dir/new").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EUNTRUSTEDLINK);
    EXPECT_EQ(access(at("root_dir/new").c_str(), F_OK), -1);
}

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
    ASSERT_EQ(lstat(at("missing_r").c_str(), &created), 0);
    EXPECT_TRUE(S_ISREG(created.st_mode));
}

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
        const char *name = nullptr;
        int fd = trusted_parent(c.path.c_str(), &name);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error) << error_text(errno);
            continue;
        }
        ASSERT_GE(fd, 0) << error_text(errno);
        EXPECT_STREQ(name, c.name);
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
    write_bytes(at("readable"), "readable");
    ASSERT_EQ(chmod(at("readable").c_str(), 0644), 0);
    make_link("readable", "other_to_readable", OTHER);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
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

} // namespace
