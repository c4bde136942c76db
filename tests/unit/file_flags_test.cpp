/*
 * Checks the BSD-style file flags calls against real file systems, and the parser of flag names
 * against a table. The ext4 tests set flags through the calls and compare them with what lsattr
 * shows, what the calls read back and what stat reports. A second fixture mounts ramfs to see the
 * answers where no flags exist. Both fixtures build on the temporary directory of TempDirTest and
 * must undo their flags or mount before that directory is removed.
 */
#include "platform/file_flags.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr long EXT4_MAGIC = 0xEF53;

// The attribute letters lsattr shows for path, e.g. "----ia-------e-------".
std::string lsattr_letters(const std::string &path)
{
    std::string line = run_output("lsattr -d '" + path + "' 2>&1");
    // lsattr prints the letters, a blank and the path, so the cut at the first blank leaves the
    // letters alone. The -d above makes it show a directory itself instead of its contents.
    return line.substr(0, line.find(' '));
}

bool has_letter(const std::string &letters, char letter)
{
    return letters.find(letter) != std::string::npos;
}

void make_file(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT returns from this helper only; the test that called it goes on.
    ASSERT_NE(fd, -1) << path;
    close(fd);
}

// An nftw step: takes the immutable and append-only flags off a file or directory so that it can be
// removed. It goes to the kernel directly, so a fault in the code under test cannot leave files
// behind that nothing removes.
int unprotect(const char *path, const struct stat *status, int, struct FTW *)
{
    // Returning 0 keeps nftw walking; any other value would end the walk and leave later files
    // protected. Links, FIFOs and the like are passed over without being opened.
    if (!S_ISREG(status->st_mode) && !S_ISDIR(status->st_mode))
        return 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return 0;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        // Only the two flags that block removal are dropped. The rest of the word is written back
        // as it was read.
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
    return 0;
}

// A fresh directory on the machine's own disk, which is ext4 here; flags set on files in it are
// cleared again before it is removed, whatever the test left behind.
class Ext4FlagsTest : public TempDirTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up returns only from that function, so it is checked
        // here before dir is used.
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        struct statfs fs;
        ASSERT_EQ(statfs(dir.c_str(), &fs), 0);
        if (fs.f_type != EXT4_MAGIC)
            GTEST_SKIP() << dir << " is not on ext4";
    }
    void TearDown() override
    {
        // TearDown also runs after a failed or skipped SetUp, when dir may still be empty.
        // FTW_PHYS keeps the walk from following links, so flags of files outside the directory
        // are not touched. The walk must come before the base class removes the tree, since an
        // immutable or append-only file cannot be unlinked.
        if (!dir.empty())
            nftw(dir.c_str(), unprotect, 16, FTW_PHYS);
        TempDirTest::TearDown();
    }
};

TEST_F(Ext4FlagsTest, NoDumpIsSetAndClearedKeepingOtherLinuxFlags)
{
    std::string file = dir + "/f";
    make_file(file);
    // noatime and synchronous updates are Linux flags the facility does not map.
    ASSERT_EQ(system(("chattr +A +S '" + file + "'").c_str()), 0);

    // Setting one flag has to keep the rest of the inode's flags word: a call that wrote only its
    // own bit would lose A and S.
    ASSERT_EQ(chflags(file.c_str(), UF_NODUMP), 0) << strerror(errno);
    std::string letters = lsattr_letters(file);
    EXPECT_TRUE(has_letter(letters, 'd')) << letters;
    EXPECT_TRUE(has_letter(letters, 'A')) << letters;
    EXPECT_TRUE(has_letter(letters, 'S')) << letters;
    unsigned long flags = 99;
    ASSERT_EQ(path_file_flags(file.c_str(), false, &flags), 0);
    EXPECT_EQ(flags, UF_NODUMP);

    // Zero clears the flags the facility maps and no others, so d goes while A and S stay.
    ASSERT_EQ(chflags(file.c_str(), 0), 0);
    letters = lsattr_letters(file);
    EXPECT_FALSE(has_letter(letters, 'd')) << letters;
    EXPECT_TRUE(has_letter(letters, 'A')) << letters;
    EXPECT_TRUE(has_letter(letters, 'S')) << letters;
    ASSERT_EQ(path_file_flags(file.c_str(), true, &flags), 0);
    EXPECT_EQ(flags, 0UL);
}

// The one look that gives both must give what stat and the flags word give apart, through a
// link to the file and through a descriptor alike.
TEST_F(Ext4FlagsTest, StatusWithFlagsEqualsStatAndTheFlagsWord)
{
    std::string file = dir + "/f";
    make_file(file);
    ASSERT_EQ(truncate(file.c_str(), 12345), 0);
    // The set-user-ID bit is included so that the comparison covers more than the plain permission
    // bits.
    ASSERT_EQ(chmod(file.c_str(), 04751), 0);
    // The second name makes the link count 2, a value that a fixed count of 1 would not match.
    ASSERT_EQ(link(file.c_str(), (dir + "/second").c_str()), 0);
    ASSERT_EQ(symlink("f", (dir + "/link").c_str()), 0);
    // Access and modification times differ in both seconds and nanoseconds, so swapped or
    // truncated fields would show.
    struct timespec times[2] = {{1000000000, 250000000}, {981173106, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(chflags(file.c_str(), UF_NODUMP), 0) << strerror(errno);

    struct stat want;
    // Taken after the last change to the file: the link, chmod and chflags calls all alter its
    // status, and an earlier copy would no longer match.
    ASSERT_EQ(stat(file.c_str(), &want), 0);
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The first round goes by path through the symbolic link, the second by descriptor. Both must
    // describe the file, not the link.
    for (int by_fd = 0; by_fd < 2; ++by_fd) {
        struct stat got;
        unsigned long flags = 0;
        ASSERT_EQ(by_fd ? fd_status_flags(fd, &got, &flags)
                        : path_status_flags((dir + "/link").c_str(), &got, &flags),
                  0);
        EXPECT_EQ(got.st_dev, want.st_dev);
        EXPECT_EQ(got.st_ino, want.st_ino);
        EXPECT_EQ(got.st_mode, want.st_mode);
        EXPECT_EQ(got.st_nlink, want.st_nlink);
        EXPECT_EQ(got.st_uid, want.st_uid);
        EXPECT_EQ(got.st_gid, want.st_gid);
        EXPECT_EQ(got.st_size, want.st_size);
        EXPECT_EQ(got.st_blocks, want.st_blocks);
        EXPECT_EQ(got.st_atim.tv_sec, want.st_atim.tv_sec);
        EXPECT_EQ(got.st_atim.tv_nsec, want.st_atim.tv_nsec);
        EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
        EXPECT_EQ(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec);
        EXPECT_EQ(got.st_ctim.tv_nsec, want.st_ctim.tv_nsec);
        EXPECT_EQ(flags, UF_NODUMP);
    }
    close(fd);
    struct stat ignored;
    unsigned long flags;
    errno = 0;
    EXPECT_EQ(path_status_flags((dir + "/missing").c_str(), &ignored, &flags), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Ext4FlagsTest, ImmutableAndAppendInBothFormsAreReportedInTheSystemForm)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the immutable and append-only flags needs root";
    struct case_row {
        unsigned long set;
        char letter;
        unsigned long reported;
    };
    // Linux has one immutable and one append-only flag, so the user and system forms end up in the
    // same bit and read back as the system form. For example, UF_IMMUTABLE shows as the letter i
    // and returns as SF_IMMUTABLE. In the last row the letter covers only the immutable half; the
    // reported word covers both.
    const case_row rows[] = {
        {UF_IMMUTABLE, 'i', SF_IMMUTABLE},
        {SF_IMMUTABLE, 'i', SF_IMMUTABLE},
        {UF_APPEND, 'a', SF_APPEND},
        {SF_APPEND | UF_NODUMP, 'a', SF_APPEND | UF_NODUMP},
        {UF_IMMUTABLE | SF_APPEND, 'i', SF_IMMUTABLE | SF_APPEND},
    };
    for (const case_row &row : rows) {
        // The value being set is part of the name, so each row works on a file of its own.
        std::string file = dir + "/f" + std::to_string(row.set);
        make_file(file);
        ASSERT_EQ(system(("chattr +A '" + file + "'").c_str()), 0);
        // Opened before the flags are set and kept open, so the same descriptor can read the word
        // again after the change by path. Read-only access is enough to change flags.
        int fd = open(file.c_str(), O_RDONLY);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(fchflags(fd, row.set), 0) << strerror(errno);
        unsigned long flags = 0;
        ASSERT_EQ(fd_file_flags(fd, &flags), 0);
        EXPECT_EQ(flags, row.reported) << std::hex << row.set;
        ASSERT_EQ(path_file_flags(file.c_str(), false, &flags), 0);
        EXPECT_EQ(flags, row.reported) << std::hex << row.set;
        std::string letters = lsattr_letters(file);
        EXPECT_TRUE(has_letter(letters, row.letter)) << letters;
        EXPECT_TRUE(has_letter(letters, 'A')) << letters;

        // Cleared by path, as an old target is before it is replaced; the file is writable again.
        ASSERT_EQ(
            chflags(file.c_str(), flags & ~(UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND)),
            0);
        // The mask took off both forms of both flags and kept the rest. For the row with SF_APPEND
        // | UF_NODUMP that leaves UF_NODUMP; for the others it leaves 0.
        ASSERT_EQ(fd_file_flags(fd, &flags), 0);
        EXPECT_EQ(flags, row.reported & UF_NODUMP);
        letters = lsattr_letters(file);
        EXPECT_FALSE(has_letter(letters, 'i')) << letters;
        EXPECT_FALSE(has_letter(letters, 'a')) << letters;
        EXPECT_TRUE(has_letter(letters, 'A')) << letters;
        // Removal works only because the flags are really gone: the kernel refuses to unlink an
        // immutable or append-only file.
        EXPECT_EQ(unlink(file.c_str()), 0);
        close(fd);
    }
}

TEST_F(Ext4FlagsTest, FlagsOfALinkAreItsOwnAndSettingThroughOneIsRefused)
{
    std::string file = dir + "/f";
    std::string link = dir + "/l";
    make_file(file);
    ASSERT_EQ(chflags(file.c_str(), UF_NODUMP), 0);
    ASSERT_EQ(symlink("f", link.c_str()), 0);

    unsigned long flags = 0;
    // The second argument chooses whether a final link is followed: true reads the file's nodump,
    // false reads the link itself, which has no flags.
    ASSERT_EQ(path_file_flags(link.c_str(), true, &flags), 0);
    EXPECT_EQ(flags, UF_NODUMP);
    ASSERT_EQ(path_file_flags(link.c_str(), false, &flags), 0);
    EXPECT_EQ(flags, 0UL);

    errno = 0;
    // Setting has no such choice. A link as the last component fails with ELOOP, and the file
    // behind it must keep its nodump.
    EXPECT_EQ(chflags(link.c_str(), 0), -1);
    EXPECT_EQ(errno, ELOOP);
    ASSERT_EQ(path_file_flags(file.c_str(), false, &flags), 0);
    EXPECT_EQ(flags, UF_NODUMP) << "the link's target was changed";
}

TEST_F(Ext4FlagsTest, SpecialFilesAndMissingFilesAreRefused)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(chflags(fifo.c_str(), UF_NODUMP), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer that never comes.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(fd, -1);
    errno = 0;
    EXPECT_EQ(fchflags(fd, UF_NODUMP), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    close(fd);

    std::string missing = dir + "/missing";
    unsigned long flags = 0;
    errno = 0;
    EXPECT_EQ(chflags(missing.c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(path_file_flags(missing.c_str(), false, &flags), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Ext4FlagsTest, DirectoriesCarryFlags)
{
    std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chflags(sub.c_str(), UF_NODUMP), 0) << strerror(errno);
    EXPECT_TRUE(has_letter(lsattr_letters(sub), 'd'));
}

// ramfs keeps no inode flags at all (tmpfs does keep some), so it stands for every file system
// without them; it needs no image. It is mounted in a mount namespace of the test process's own,
// so that no other process ever sees it, and it goes with the process whatever becomes of the
// test. (Each test runs as a process of its own under ctest.)
class NoFlagsFileSystemTest : public TempDirTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting needs root";
        if (unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no mount namespace of its own: " << strerror(errno);
        // A new mount namespace can still share mount events with the one it was copied from.
        // Making the whole tree private first keeps the ramfs mount below from spreading back.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        ASSERT_EQ(mount("ramfs", dir.c_str(), "ramfs", 0, nullptr), 0) << strerror(errno);
        // Set only once the mount has succeeded, so that TearDown after a skip or an earlier
        // failure unmounts nothing.
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted) {
            // The mount has to go first, as a directory in use as a mount point cannot be removed.
            // MNT_DETACH lets this work even if a failed test left a descriptor open.
            EXPECT_EQ(umount2(dir.c_str(), MNT_DETACH), 0);
        }
        TempDirTest::TearDown();
    }
    bool mounted = false;
};

TEST_F(NoFlagsFileSystemTest, SettingReportsNotSupportedAndTheWordReadsZero)
{
    std::string file = dir + "/f";
    make_file(file);
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_NE(fd, -1);
    // Zero is among the values because a request to clear everything must be refused too, not
    // passed over as nothing to do.
    for (unsigned long flags : {0UL, UF_NODUMP, SF_IMMUTABLE}) {
        errno = 0;
        EXPECT_EQ(fchflags(fd, flags), -1);
        EXPECT_EQ(errno, EOPNOTSUPP) << strerror(errno);
        errno = 0;
        EXPECT_EQ(chflags(file.c_str(), flags), -1);
        EXPECT_EQ(errno, EOPNOTSUPP) << strerror(errno);
    }
    // Starts away from zero, so a call that reports success without storing the word is caught.
    unsigned long word = 99;
    ASSERT_EQ(fd_file_flags(fd, &word), 0);
    EXPECT_EQ(word, 0UL);
    ASSERT_EQ(path_file_flags(file.c_str(), false, &word), 0);
    EXPECT_EQ(word, 0UL);
    close(fd);
    EXPECT_EQ(unlink(file.c_str()), 0);
}

// One call of the parser and its outcome. The set and clear words are compared only when result is
// 0; for a failing row they are not checked.
struct parse_row {
    const char *text;
    int result;
    unsigned long set;
    unsigned long clear;
    const char *left; // *text after the call: the whole text, or the offending word
};

// The name nodump itself sets the flag, so both dump and nonodump clear it. The last mention of a
// flag wins and takes it out of the other word: "uchg,nouchg" gives set 0 and clear UF_IMMUTABLE.
// Empty words between commas are skipped, while case, trailing blanks and a doubled "no" before a
// name are errors.
const parse_row PARSE_ROWS[] = {
    {"", 0, 0, 0, ""},
    {"nodump", 0, UF_NODUMP, 0, "nodump"},
    {"dump", 0, 0, UF_NODUMP, "dump"},
    {"nonodump", 0, 0, UF_NODUMP, "nonodump"},
    {"uchg", 0, UF_IMMUTABLE, 0, "uchg"},
    {"uchange", 0, UF_IMMUTABLE, 0, "uchange"},
    {"uimmutable", 0, UF_IMMUTABLE, 0, "uimmutable"},
    {"uappnd", 0, UF_APPEND, 0, "uappnd"},
    {"uappend", 0, UF_APPEND, 0, "uappend"},
    {"schg", 0, SF_IMMUTABLE, 0, "schg"},
    {"schange", 0, SF_IMMUTABLE, 0, "schange"},
    {"simmutable", 0, SF_IMMUTABLE, 0, "simmutable"},
    {"sappnd", 0, SF_APPEND, 0, "sappnd"},
    {"sappend", 0, SF_APPEND, 0, "sappend"},
    {"nouchg", 0, 0, UF_IMMUTABLE, "nouchg"},
    {"noschg,nosappnd", 0, 0, SF_IMMUTABLE | SF_APPEND, "noschg,nosappnd"},
    {"uchg,sappnd,nodump", 0, UF_IMMUTABLE | SF_APPEND | UF_NODUMP, 0, "uchg,sappnd,nodump"},
    {"uchg,nouchg", 0, 0, UF_IMMUTABLE, "uchg,nouchg"},
    {"nouchg,uchg", 0, UF_IMMUTABLE, 0, "nouchg,uchg"},
    {"schg,,nodump", 0, SF_IMMUTABLE | UF_NODUMP, 0, "schg,,nodump"},
    {"bogus", 1, 0, 0, "bogus"},
    {"uchg,bogus,nodump", 1, UF_IMMUTABLE, 0, "bogus"},
    {"nodump,no", 1, UF_NODUMP, 0, "no"},
    {"UCHG", 1, 0, 0, "UCHG"},
    {"uchg ", 1, 0, 0, "uchg "},
    {"arch", 1, 0, 0, "arch"},
    {"nononodump", 1, 0, 0, "nononodump"},
};

TEST(Strtofflags, ParsesTheTableOfNames)
{
    for (const parse_row &row : PARSE_ROWS) {
        // The parser takes a pointer to writable text, so it gets a copy and not the literal from
        // the table.
        std::string buffer = row.text;
        char *text = buffer.data();
        // The start value shows that the parser stores both words afresh: the empty text must turn
        // 77 into 0.
        unsigned long set = 77;
        unsigned long clear = 77;
        int result = strtofflags(&text, &set, &clear);
        EXPECT_EQ(result != 0, row.result != 0) << row.text;
        // On failure the text is the offending word alone: "uchg,bogus,nodump" leaves "bogus",
        // without the rest of the list.
        EXPECT_STREQ(text, row.left) << row.text;
        if (row.result == 0) {
            // On success the pointer itself must be back at the start, not merely at equal text.
            EXPECT_EQ(text, buffer.data()) << row.text;
            EXPECT_EQ(set, row.set) << row.text;
            EXPECT_EQ(clear, row.clear) << row.text;
        }
    }
}

TEST(Strtofflags, NeedsNoPlaceForClearedBits)
{
    char buffer[] = "nodump,uchg,nouchg";
    char *text = buffer;
    unsigned long set = 0;
    // With no place for cleared bits, nouchg must still take away the bit that uchg set, which
    // leaves only nodump.
    EXPECT_EQ(strtofflags(&text, &set, nullptr), 0);
    EXPECT_EQ(set, UF_NODUMP);
    EXPECT_STREQ(text, "nodump,uchg,nouchg");
}

} // namespace
