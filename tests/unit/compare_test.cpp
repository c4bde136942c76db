#include "install/compare.h"

#include "install/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The largest size whose contents are compared. Files of exactly this size are read; two identical
// files one byte larger count as different without being read.
constexpr off_t MIB16 = 16 * 1024 * 1024;

class CompareTest : public TempDirTest {
protected:
    void TearDown() override
    {
        // The settings outlive the test, so a digest kind left set here would carry over into
        // whichever test runs next.
        writable_settings.digest = DIGEST_NONE;
        for (int fd : fds)
            close(fd);
        TempDirTest::TearDown();
    }
    // Creates the file with the bytes and returns a read-only descriptor on it, closed at the end.
    int open_with(const char *name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        write_bytes(path, bytes);
        int fd = open(path.c_str(), O_RDONLY);
        // A fatal ASSERT needs a function returning void, so a failed open is only recorded here
        // and the caller goes on with -1.
        EXPECT_NE(fd, -1);
        // Tests reuse names across rows; the descriptors of earlier rows stay open until TearDown.
        fds.push_back(fd);
        return fd;
    }
    std::vector<int> fds;
};

struct content_row {
    const char *name;
    std::string a;
    std::string b;
    bool equal;
};

TEST_F(CompareTest, ComparesTheBytesOfFilesOfEqualSize)
{
    // With a 2 MiB buffer this makes two full blocks and a rest of 1 MiB + 3 bytes, so the short
    // last read is covered too.
    std::string big = pattern_bytes(5 * 1024 * 1024 + 3); // several blocks of either buffer size
    std::string big_last = big;
    big_last.back() ^= 1;
    std::string big_middle = big;
    big_middle[2 * 1024 * 1024] ^= 0x40; // first byte of the second block of a 2 MiB buffer
    const content_row rows[] = {
        {"empty", "", "", true},
        {"one byte", "x", "x", true},
        {"one byte differs", "x", "y", false},
        {"first byte differs", "abc", "xbc", false},
        {"several blocks", big, big, true},
        {"last byte differs", big, big_last, false},
        {"block boundary differs", big, big_middle, false},
    };
    for (const content_row &row : rows) {
        int a = open_with("a", row.a);
        int b = open_with("b", row.b);
        int result = contents_differ(a, static_cast<off_t>(row.a.size()), b,
                                     static_cast<off_t>(row.b.size()), nullptr);
        // Only zero or nonzero matters, so the sign or size of the result is not part of what is
        // checked.
        EXPECT_EQ(result == 0, row.equal) << row.name;
        // Both files must be back at their start even when an early difference ended the
        // comparison.
        EXPECT_EQ(lseek(a, 0, SEEK_CUR), 0) << row.name;
        EXPECT_EQ(lseek(b, 0, SEEK_CUR), 0) << row.name;
    }
}

TEST_F(CompareTest, RewindsBothFilesBeforeAndAfterReading)
{
    std::string bytes = pattern_bytes(4096);
    int a = open_with("a", bytes);
    int b = open_with("b", bytes);
    // Two different positions: without a rewind first, byte 100 of a would be held against byte
    // 2000 of b.
    ASSERT_EQ(lseek(a, 100, SEEK_SET), 100);
    ASSERT_EQ(lseek(b, 2000, SEEK_SET), 2000);
    EXPECT_EQ(contents_differ(a, 4096, b, 4096, nullptr), 0);
    EXPECT_EQ(lseek(a, 0, SEEK_CUR), 0);
    EXPECT_EQ(lseek(b, 0, SEEK_CUR), 0);
}

TEST_F(CompareTest, SizesDecideWithoutReading)
{
    // A digest kind is set so that the null digest below shows that a decision by size stores
    // none.
    writable_settings.digest = DIGEST_MD5;
    struct size_row {
        const char *name;
        size_t size_a;
        size_t size_b;
    };
    const size_row rows[] = {
        {"sizes differ by one byte", 1000, 1001},
        {"b shorter", 1001, 1000},
        {"identical, one byte over the limit", MIB16 + 1, MIB16 + 1},
    };
    for (const size_row &row : rows) {
        // Both files are prefixes of the same bytes, so nothing but their sizes can make them
        // differ.
        std::string bytes = pattern_bytes(std::max(row.size_a, row.size_b));
        int a = open_with("a", bytes.substr(0, row.size_a));
        int b = open_with("b", bytes.substr(0, row.size_b));
        // Positions 7 and 9 act as markers: a read or a rewind would move them, and the checks
        // below expect them untouched.
        ASSERT_EQ(lseek(a, 7, SEEK_SET), 7);
        ASSERT_EQ(lseek(b, 9, SEEK_SET), 9);
        char *digest = nullptr;
        EXPECT_NE(contents_differ(a, static_cast<off_t>(row.size_a), b,
                                  static_cast<off_t>(row.size_b), &digest),
                  0)
            << row.name;
        EXPECT_EQ(digest, nullptr) << row.name;
        EXPECT_EQ(lseek(a, 0, SEEK_CUR), 7) << row.name << ": a was moved";
        EXPECT_EQ(lseek(b, 0, SEEK_CUR), 9) << row.name << ": b was moved";
    }
}

TEST_F(CompareTest, FilesOfExactlyTheLimitAreCompared)
{
    writable_settings.digest = DIGEST_SHA256;
    std::string bytes = pattern_bytes(MIB16);
    int a = open_with("a", bytes);
    int b = open_with("b", bytes);
    char *digest = nullptr;
    EXPECT_EQ(contents_differ(a, MIB16, b, MIB16, &digest), 0);
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(digest, first_word_of("sha256sum '" + dir + "/a'"));
    // The digest is a heap string that belongs to the caller, who releases it with free.
    free(digest);

    // The files differ only in their very last byte, so the difference shows up at the end of the
    // largest size still compared.
    bytes.back() ^= 1;
    int changed = open_with("c", bytes);
    digest = nullptr;
    EXPECT_NE(contents_differ(a, MIB16, changed, MIB16, &digest), 0);
    EXPECT_EQ(digest, nullptr);
}

TEST_F(CompareTest, DigestOfTheSourceIsStoredOnlyWhenEqual)
{
    std::string bytes = pattern_bytes(3 * 1024 * 1024 + 5);
    std::string different = bytes;
    // With the change in the last byte, nearly all of the source has been read before the
    // difference appears, and still no digest may be handed out.
    different.back() ^= 1;
    const std::pair<digest_kind, const char *> kinds[] = {{DIGEST_MD5, "md5sum"},
                                                          {DIGEST_SHA1, "sha1sum"},
                                                          {DIGEST_SHA256, "sha256sum"},
                                                          {DIGEST_SHA512, "sha512sum"}};
    for (const auto &[kind, tool] : kinds) {
        writable_settings.digest = kind;
        int a = open_with("a", bytes);
        int b = open_with("b", bytes);
        int c = open_with("c", different);
        off_t size = static_cast<off_t>(bytes.size());
        char *digest = nullptr;
        EXPECT_EQ(contents_differ(a, size, b, size, &digest), 0) << tool;
        ASSERT_NE(digest, nullptr) << tool;
        // The tool prints the digest followed by the file name, so its first word is the expected
        // text.
        EXPECT_EQ(digest, first_word_of(std::string(tool) + " '" + dir + "/a'")) << tool;
        free(digest);

        digest = nullptr;
        EXPECT_NE(contents_differ(a, size, c, size, &digest), 0) << tool;
        EXPECT_EQ(digest, nullptr) << tool;
    }
}

TEST_F(CompareTest, EmptyFilesGetTheDigestOfEmptyInput)
{
    writable_settings.digest = DIGEST_MD5;
    int a = open_with("a", "");
    int b = open_with("b", "");
    char *digest = nullptr;
    // There is no byte to read, yet equal empty files still produce a digest.
    EXPECT_EQ(contents_differ(a, 0, b, 0, &digest), 0);
    ASSERT_NE(digest, nullptr);
    EXPECT_STREQ(digest, "d41d8cd98f00b204e9800998ecf8427e");
    free(digest);
}

TEST_F(CompareTest, AHeldDigestOrKindNoneLeavesTheVariableAlone)
{
    std::string bytes = pattern_bytes(1000);
    int a = open_with("a", bytes);
    int b = open_with("b", bytes);

    writable_settings.digest = DIGEST_SHA256;
    // A non-null variable means a digest is already held. This one is an array on the stack, so it
    // must be neither freed nor replaced.
    char held[] = "held";
    char *digest = held;
    EXPECT_EQ(contents_differ(a, 1000, b, 1000, &digest), 0);
    EXPECT_EQ(digest, held);
    EXPECT_STREQ(held, "held");

    writable_settings.digest = DIGEST_NONE;
    digest = nullptr;
    EXPECT_EQ(contents_differ(a, 1000, b, 1000, &digest), 0);
    EXPECT_EQ(digest, nullptr);

    writable_settings.digest = DIGEST_SHA256;
    // A null pointer for the digest is allowed even while a digest kind is set.
    EXPECT_EQ(contents_differ(a, 1000, b, 1000, nullptr), 0);
}

TEST_F(CompareTest, ReadFailuresAndShortFilesCountAsDifferent)
{
    writable_settings.digest = DIGEST_SHA1;
    std::string bytes = pattern_bytes(5000);
    int a = open_with("a", bytes);
    int b = open_with("b", bytes);
    // Holds the first 4000 bytes of a but is passed as 5000 long, so the sizes agree and only the
    // early end of the file can reveal the difference.
    int short_b = open_with("short", bytes.substr(0, 4000));
    // Reading from a write-only descriptor fails with EBADF. The open does not truncate, so a
    // keeps its bytes for the later calls.
    int unreadable = open((dir + "/a").c_str(), O_WRONLY);
    ASSERT_NE(unreadable, -1);
    fds.push_back(unreadable);

    char *digest = nullptr;
    EXPECT_NE(contents_differ(unreadable, 5000, b, 5000, &digest), 0) << "a cannot be read";
    EXPECT_NE(contents_differ(a, 5000, unreadable, 5000, &digest), 0) << "b cannot be read";
    // b's size as the caller saw it no longer holds: b ends early.
    EXPECT_NE(contents_differ(a, 5000, short_b, 5000, &digest), 0) << "b is shorter than its size";
    // One check covers all three calls, as none of them may have stored a digest.
    EXPECT_EQ(digest, nullptr);
    EXPECT_EQ(lseek(a, 0, SEEK_CUR), 0);
    EXPECT_EQ(lseek(short_b, 0, SEEK_CUR), 0);
}

// The sizes are those examined: a file that has grown since is read no further than its size
// (another account could keep it growing for as long as the comparison reads), and one that has
// shrunk differs.
TEST_F(CompareTest, NoFileIsReadPastTheSizeGivenAndOneThatEndsEarlierDiffers)
{
    std::string bytes = pattern_bytes(300000);
    std::string grown = bytes + pattern_bytes(200000, 5);
    for (digest_kind kind : {DIGEST_NONE, DIGEST_SHA256}) {
        writable_settings.digest = kind;
        int a = open_with("grown-a", grown);
        int b = open_with("grown-b", grown);
        int same = open_with("same", bytes);
        int shrunk = open_with("shrunk", bytes.substr(0, 299999));
        char *digest = nullptr;
        EXPECT_EQ(contents_differ(a, 300000, same, 300000, &digest), 0) << kind;
        if (kind != DIGEST_NONE) {
            ASSERT_NE(digest, nullptr);
            EXPECT_EQ(digest, first_word_of("sha256sum '" + dir + "/same'"));
        }
        free(digest);
        digest = nullptr;
        EXPECT_EQ(contents_differ(a, 300000, b, 300000, &digest), 0) << kind;
        free(digest);
        digest = nullptr;
        EXPECT_NE(contents_differ(shrunk, 300000, same, 300000, &digest), 0) << kind;
        EXPECT_EQ(digest, nullptr);
    }
}

} // namespace
