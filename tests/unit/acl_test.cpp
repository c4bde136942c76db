#include "platform/acl.h"

#include "platform/unique_fd.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The kernel's form of an ACL, built entry by entry: version 2, then tag, permission bits and id,
// each little-endian.
class acl_bytes {
public:
    acl_bytes()
    {
        put32(2);
    }
    acl_bytes &entry(uint16_t tag, uint16_t perm, uint32_t id = 0xffffffff)
    {
        put16(tag);
        put16(perm);
        put32(id);
        return *this;
    }
    std::vector<unsigned char> bytes;

private:
    void put16(uint16_t v)
    {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    void put32(uint32_t v)
    {
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v >> 16));
    }
};

constexpr uint16_t USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, GROUP = 8, MASK = 0x10, OTHER = 0x20;
constexpr uint16_t R = 4, W = 2, X = 1;

// The owner's and owning group's entries; the rest is added by each case.
acl_bytes base(uint16_t group = R | X)
{
    acl_bytes acl;
    acl.entry(USER_OBJ, R | W | X).entry(GROUP_OBJ, group);
    return acl;
}

TEST(AclBytes, WriteOfANamedEntryCountsAsFarAsTheMaskLetsIt)
{
    struct bytes_case {
        const char *what;
        std::vector<unsigned char> bytes;
        int expected;
    };
    const bytes_case cases[] = {
        {"the three base entries", base().entry(OTHER, R).bytes, 0},
        {"the owning group and others may write (the mode's bits)",
         base(R | W).entry(OTHER, R | W).bytes, 0},
        {"a named user who may write",
         base().entry(USER, R | W, 65534).entry(MASK, R | W | X).entry(OTHER, R).bytes, 1},
        {"a named group that may write",
         base().entry(GROUP, W, 100).entry(MASK, W).entry(OTHER, 0).bytes, 1},
        {"a named user's write that the mask takes away",
         base().entry(USER, R | W, 65534).entry(MASK, R | X).entry(OTHER, R).bytes, 0},
        {"a named user who may only read",
         base().entry(USER, R | X, 65534).entry(MASK, R | W | X).entry(OTHER, R).bytes, 0},
    };
    for (const bytes_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(acl_bytes_give_named_write(c.bytes), c.expected);
    }

    std::vector<unsigned char> wrong_version = base().entry(OTHER, R).bytes;
    wrong_version[0] = 1;
    std::vector<unsigned char> cut = base().entry(OTHER, R).bytes;
    cut.pop_back();
    const std::pair<const char *, std::vector<unsigned char>> malformed[] = {
        {"nothing", {}},
        {"another version", wrong_version},
        {"an entry cut short", cut},
    };
    for (const auto &[what, bytes] : malformed) {
        SCOPED_TRACE(what);
        errno = 0;
        EXPECT_EQ(acl_bytes_give_named_write(bytes), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// ACLs set with setfacl on the scratch file system; skipped where it keeps none.
class Acl : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        if (system("command -v setfacl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs setfacl (the acl package)";
        write_bytes(at("probe"), "");
        if (setfacl("-m u:65534:r", "probe") != 0)
            GTEST_SKIP() << "the scratch file system keeps no ACLs";
    }

    std::string at(const std::string &name) const
    {
        return dir + "/" + name;
    }

    int setfacl(const std::string &options, const std::string &name)
    {
        return system(("setfacl " + options + " '" + at(name) + "'").c_str());
    }

    // The ACL's entries beyond the mode's own, as getfacl lists them: empty when it has none.
    std::string extended_entries(const std::string &name)
    {
        return run_output("getfacl --omit-header --skip-base --numeric '" + at(name) + "' 2>&1");
    }

    unique_fd open_for_reading(const std::string &name)
    {
        return unique_fd(open(at(name).c_str(), O_RDONLY | O_CLOEXEC));
    }
};

TEST_F(Acl, TellsWhetherANamedEntryGivesWrite)
{
    const std::pair<const char *, int> cases[] = {
        {"", 0}, // no ACL at all
        {"-m u:65534:rx", 0},
        {"-m u:65534:rw", 1},
        {"-m g:65534:w", 1},
        {"-m u:65534:rw,m::r", 0},
    };
    int n = 0;
    for (const auto &[options, expected] : cases) {
        SCOPED_TRACE(options);
        std::string name = "file" + std::to_string(n++);
        write_bytes(at(name), "");
        if (*options != '\0') {
            ASSERT_EQ(setfacl(options, name), 0);
        }
        unique_fd fd = open_for_reading(name);
        ASSERT_TRUE(fd);
        EXPECT_EQ(acl_gives_named_write(fd.get()), expected);
    }
}

TEST_F(Acl, RemovesWhatANewFileAndDirectoryInheritedAndLeavesTheModeToBeSet)
{
    ASSERT_EQ(mkdir(at("parent").c_str(), 0755), 0);
    ASSERT_EQ(setfacl("-m d:u:65534:rwx,d:m:rwx", "parent"), 0);
    // As a directory made 0755 and then given 2775: the mode's group bits become the mask.
    ASSERT_EQ(mkdir(at("parent/made").c_str(), 0755), 0);
    ASSERT_EQ(chmod(at("parent/made").c_str(), 02775), 0);
    write_bytes(at("parent/file"), "");
    unique_fd parent(open(at("parent").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unique_fd made(open(at("parent/made").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unique_fd file = open_for_reading("parent/file");
    ASSERT_TRUE(parent && made && file);
    EXPECT_EQ(has_default_acl(parent.get()), 1);
    EXPECT_EQ(has_default_acl(made.get()), 1);
    EXPECT_EQ(acl_gives_named_write(made.get()), 1);
    EXPECT_EQ(acl_gives_named_write(file.get()), 1);

    EXPECT_EQ(remove_acls(made.get()), 0);
    EXPECT_EQ(remove_acls(file.get()), 0);
    EXPECT_EQ(has_default_acl(made.get()), 0);
    EXPECT_EQ(acl_gives_named_write(made.get()), 0);
    EXPECT_EQ(acl_gives_named_write(file.get()), 0);
    EXPECT_EQ(extended_entries("parent/made"), "");
    EXPECT_EQ(extended_entries("parent/file"), "");
    // The mode set after the removal is the whole of what the file grants.
    ASSERT_EQ(fchmod(made.get(), 0750), 0);
    struct stat status;
    ASSERT_EQ(fstat(made.get(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    EXPECT_EQ(extended_entries("parent/made"), "");
    // Removing again, with nothing left to remove, is no failure.
    EXPECT_EQ(remove_acls(made.get()), 0);
}

TEST_F(Acl, AFileWithoutAclsOrOnAFileSystemWithoutThemHasNone)
{
    write_bytes(at("plain"), "");
    unique_fd plain = open_for_reading("plain");
    ASSERT_TRUE(plain);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    unique_fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    for (int fd : {plain.get(), read_end.get()}) {
        SCOPED_TRACE(fd == plain.get() ? "a plain file" : "a pipe, which keeps no attributes");
        EXPECT_EQ(remove_acls(fd), 0) << strerror(errno);
        EXPECT_EQ(has_default_acl(fd), 0);
        EXPECT_EQ(acl_gives_named_write(fd), 0);
    }
}

TEST_F(Acl, AnOPathDescriptorTakesNoAttributeCall)
{
    ASSERT_EQ(setfacl("-m u:65534:rw", "probe"), 0);
    unique_fd path_only(open(at("probe").c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(path_only);
    EXPECT_EQ(remove_acls(path_only.get()), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(acl_gives_named_write(path_only.get()), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(extended_entries("probe"), "");
}

} // namespace
