#include "platform/find_program.h"

#include "platform/error_codes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FindProgram : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        previous = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(previous, 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // Passed over: a file without execute permission, a directory; found: two programs.
        make_directory("plain", 0755);
        make_file("plain/tool", 0644);
        make_directory("dirs", 0755);
        make_directory("dirs/tool", 0755);
        make_directory("first", 0755);
        make_file("first/tool", 0755);
        make_directory("second", 0755);
        make_file("second/tool", 0755);
        make_file("tool", 0755);
        // Where everyone can change what stands: a directory anyone may write, a file anyone may
        // write, and a link in such a directory, which the rule never follows.
        make_directory("open", 0777);
        make_file("open/tool", 0755);
        make_file("first/loose", 0777);
        make_directory("linked", 0777);
        ASSERT_EQ(symlink("../second/tool", "linked/tool"), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(fchdir(previous), 0);
        close(previous);
        TempDirTest::TearDown();
    }
    void make_directory(const char *name, mode_t mode)
    {
        ASSERT_EQ(mkdir(name, 0700), 0) << name;
        ASSERT_EQ(chmod(name, mode), 0) << name;
    }
    void make_file(const char *name, mode_t mode)
    {
        ASSERT_NO_FATAL_FAILURE(write_bytes(name, "#!/bin/sh\n"));
        ASSERT_EQ(chmod(name, mode), 0) << name;
    }

    int previous = -1;
};

bool is_file(int fd, const char *path)
{
    struct stat by_fd;
    struct stat by_name;
    return fstat(fd, &by_fd) == 0 && stat(path, &by_name) == 0 && by_fd.st_dev == by_name.st_dev &&
           by_fd.st_ino == by_name.st_ino;
}

TEST_F(FindProgram, SearchesEachDirectoryOnceInOrderAsTheSpawnWouldUnderTheRuleForLinks)
{
    struct search_row {
        const char *name;
        const char *search_path; // null: PATH unset
        const char *found;       // the file found, or null
        int error;               // its errno otherwise (EUNTRUSTEDLINK: a refusal of the rule)
    };
    const search_row rows[] = {
        // Missing and unrunnable entries are passed over; the first program found is taken.
        {"tool", "missing:plain:dirs:first:second", "first/tool", 0},
        {"tool", "second:first", "second/tool", 0},
        {"tool", "plain:dirs", nullptr, EACCES},
        {"tool", "missing:also-missing", nullptr, ENOENT},
        // An empty entry is the working directory, and so are relative entries counted from it.
        {"tool", "plain::second", "tool", 0},
        {"tool", "plain:", "tool", 0},
        {"tool", "", "tool", 0},
        {"tool", "./second", "second/tool", 0},
        // What two or more other accounts can change is refused, and the search ends there.
        {"tool", "open:first", nullptr, EUNSAFEPROGRAM},
        {"loose", "first", nullptr, EUNSAFEPROGRAM},
        {"tool", "linked:first", nullptr, EUNTRUSTEDLINK},
        // A name with a slash is resolved as it stands, from the working directory.
        {"first/tool", "second", "first/tool", 0},
        {"./tool", "second", "tool", 0},
        {"plain/tool", "first", nullptr, EACCES},
        {"dirs/tool", "first", nullptr, EACCES},
        {"missing/tool", "first", nullptr, ENOENT},
        {"open/tool", "first", nullptr, EUNSAFEPROGRAM},
        {"", "first", nullptr, ENOENT},
        // Without PATH, the C library's own default.
        {"sh", nullptr, "/bin/sh", 0},
    };
    for (const search_row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " along " +
                     (row.search_path != nullptr ? row.search_path : "(unset)"));
        found_program found;
        errno = 0;
        int result = find_program(row.name, row.search_path, &found);
        if (row.found != nullptr) {
            ASSERT_EQ(result, 0) << strerror(errno);
            EXPECT_TRUE(is_file(found.fd.get(), row.found));
            EXPECT_EQ(fcntl(found.fd.get(), F_GETFL) & O_PATH, O_PATH);
            EXPECT_EQ(fcntl(found.fd.get(), F_GETFD), FD_CLOEXEC);
            EXPECT_EQ(found.where.kind, place_kind::held);
            continue;
        }
        EXPECT_EQ(result, -1);
        if (row.error == EUNTRUSTEDLINK)
            EXPECT_TRUE(errno == EUNTRUSTEDLINK || errno == EUNTRUSTEDPLACE) << errno;
        else
            EXPECT_EQ(errno, row.error);
        EXPECT_FALSE(found.fd);
    }
}

TEST_F(FindProgram, AProgramThatOneOtherAccountCanChangeIsFoundAsThatAccounts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another account";
    // nobody's program in a directory of ours, and our program in a directory of nobody's.
    ASSERT_EQ(chown("second/tool", 65534, 65534), 0);
    make_directory("theirs", 0755);
    make_file("theirs/tool", 0755);
    ASSERT_EQ(chown("theirs", 65534, 65534), 0);
    for (const char *search_path : {"second", "theirs"}) {
        SCOPED_TRACE(search_path);
        found_program found;
        ASSERT_EQ(find_program("tool", search_path, &found), 0) << strerror(errno);
        EXPECT_EQ(found.where.kind, place_kind::one_account);
        EXPECT_EQ(found.where.account, 65534u);
    }
    // Both at once are two accounts.
    ASSERT_EQ(chown("theirs/tool", 65533, 65533), 0);
    found_program found;
    EXPECT_EQ(find_program("theirs/tool", nullptr, &found), -1);
    EXPECT_EQ(errno, EUNSAFEPROGRAM);
}

} // namespace
