#include "platform/bounded_stream.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class BoundedStream : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/accounts";
        write_bytes(path, "root:x\nwheel:y\n");
    }

    // What the stream gives from where it stands to its end.
    static std::string rest_of(FILE *stream)
    {
        std::string text;
        for (int c; (c = getc(stream)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

    std::string path;
};

TEST_F(BoundedStream, EndsAtItsSizeWhateverTheFileComesToHold)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bounded_file file;
    FILE *stream = open_bounded_stream(&file, fd, 7);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(rest_of(stream), "root:x\n");
    EXPECT_NE(feof(stream), 0);
    // The file grows: the stream still ends where it did, also when read again from the start.
    write_bytes(path, "root:x\nwheel:y\nmore:z\n");
    rewind(stream);
    EXPECT_EQ(rest_of(stream), "root:x\n");
    // The descriptor's own offset is never moved.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    fseek(stream, 5, SEEK_SET);
    EXPECT_EQ(rest_of(stream), "x\n");
    // A file that shrinks ends the stream early.
    ASSERT_EQ(truncate(path.c_str(), 3), 0);
    rewind(stream);
    EXPECT_EQ(rest_of(stream), "roo");
    EXPECT_EQ(fclose(stream), 0);
    // The stream closed the descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(BoundedStream, AnEmptyBoundReadsNothingAndLinesStopAtTheBound)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bounded_file file;
    FILE *stream = open_bounded_stream(&file, fd, 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(getc(stream), EOF);
    fclose(stream);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    stream = open_bounded_stream(&file, fd, 10);
    ASSERT_NE(stream, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "root:x\n");
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "whe");
    EXPECT_EQ(fgets(line, sizeof line, stream), nullptr);
    fclose(stream);
}

} // namespace
