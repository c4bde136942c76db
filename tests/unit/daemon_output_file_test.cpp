#include "daemon/output_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OutputFile : public TempDirTest {
protected:
    std::string path;

    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function; the macro makes this
        // one return too, before dir is used.
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/out.log";
    }
};

} // namespace

TEST_F(OutputFile, IsCreatedPrivateLessTheUmaskAndCloseOnExec)
{
    // The expected mode is 0600 & ~mask: 022 takes nothing away, 0277 removes owner write and
    // leaves 0400.
    const std::pair<mode_t, mode_t> rows[] = {{022, 0600}, {077, 0600}, {0277, 0400}};
    for (auto [mask, expected] : rows) {
        // The mode applies only on creation, so each round needs the file gone.
        unlink(path.c_str());
        mode_t old = umask(mask);
        int fd = open_output_file(path.c_str());
        umask(old);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected) << std::oct << mask;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
        close(fd);
    }
}

TEST_F(OutputFile, AnExistingFileKeepsItsContentAndModeAndIsAppendedTo)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "old\n", 4), 4);
    close(fd);
    chmod(path.c_str(), 0644);
    fd = open_output_file(path.c_str());
    ASSERT_GE(fd, 0);
    // Even a write after seeking to the start lands at the end.
    lseek(fd, 0, SEEK_SET);
    ASSERT_EQ(write(fd, "new\n", 4), 4);
    close(fd);
    char buffer[16] = {};
    fd = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(read(fd, buffer, sizeof buffer - 1), 8);
    close(fd);
    EXPECT_STREQ(buffer, "old\nnew\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(OutputFile, AMissingDirectoryFailsWithItsErrorCode)
{
    std::string missing = dir + "/none/out.log";
    errno = 0;
    EXPECT_EQ(open_output_file(missing.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OutputFile, AFileThatEndsWithinALineIsToldApartWithoutReadingTheOutputDescriptor)
{
    const struct {
        const char *content;
        bool within_line;
    } rows[] = {{"", false}, {"whole\n", false}, {"cut", true}, {"a\nb", true}, {"\n", false}};
    for (const auto &row : rows) {
        write_bytes(path, row.content);
        int fd = open_output_file(path.c_str());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ends_within_line(fd, path.c_str()), row.within_line) << row.content;
        // The output descriptor itself stays write-only.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
        close(fd);
    }
}

TEST_F(OutputFile, ANameThatNoLongerLeadsToTheFileOpenedTellsNothing)
{
    write_bytes(path, "cut");
    int fd = open_output_file(path.c_str());
    ASSERT_GE(fd, 0);
    // Renamed away and replaced: the last byte of another file says nothing about this one.
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    write_bytes(path, "other, also cut");
    EXPECT_FALSE(ends_within_line(fd, path.c_str()));
    // A FIFO is never looked into, and opening its name for reading does not wait.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(ends_within_line(fd, path.c_str()));
    close(fd);
}
