// The copy into the temporary file: the whole source from its start, whatever the descriptors'
// positions, digested as written; a source whose size changed since it was examined is refused.
#include "install/copy.h"

#include "install/file_job.h"
#include "install/install_file.h"
#include "install/path_buffer.h"
#include "install/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class CopyTest : public TempDirTest {
protected:
    void TearDown() override
    {
        writable_settings.digest = DIGEST_NONE;
        TempDirTest::TearDown();
    }
};

// A job for copying source into temp, the source examined as it is now (with its size replaced by
// examined_size when that is not negative), and both descriptors left elsewhere than at the start,
// as a comparison before and a strip attempt that was undone leave them.
file_job copy_job(const std::string &source, const std::string &temp, off_t examined_size = -1)
{
    file_job job{};
    job.source = source.c_str();
    join_path(job.temp_name, {temp});
    job.source_fd = open(source.c_str(), O_RDONLY);
    job.temp_fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (job.source_fd < 0 || job.temp_fd < 0 || fstat(job.source_fd, &job.source_status.st) != 0)
        abort();
    if (examined_size >= 0)
        job.source_status.st.st_size = examined_size;
    lseek(job.source_fd, job.source_status.st.st_size / 2, SEEK_SET);
    lseek(job.temp_fd, 3, SEEK_SET);
    return job;
}

} // namespace

TEST_F(CopyTest, CopiesTheWholeSourceFromItsStart)
{
    constexpr size_t block = IO_BLOCK_SIZE;
    size_t sizes[] = {0, 1, block - 1, block, 2 * block + 5, 300000};
    std::string source = dir + "/source";
    std::string temp = dir + "/temp";
    for (digest_kind kind : {DIGEST_NONE, DIGEST_SHA256}) {
        for (size_t size : sizes) {
            std::string bytes = pattern_bytes(size, static_cast<unsigned>(size));
            write_bytes(source, bytes);
            writable_settings.digest = kind;
            file_job job = copy_job(source, temp);

            copy_into_temporary(&job);

            std::string what =
                "size " + std::to_string(size) + ", digest kind " + std::to_string(kind);
            EXPECT_EQ(contents(temp), bytes) << what;
            if (kind == DIGEST_NONE) {
                EXPECT_EQ(job.digest_text, nullptr) << what;
            } else {
                ASSERT_NE(job.digest_text, nullptr) << what;
                EXPECT_EQ(job.digest_text, first_word_of("sha256sum '" + source + "'")) << what;
            }
            free(job.digest_text);
            close(job.source_fd);
            close(job.temp_fd);
        }
    }
}

// A source whose size is not the one it was examined at has grown or shrunk since: the copy would
// hold neither content. Past the examined size the copy stops at once, before the rest is read.
TEST_F(CopyTest, ASourceNoLongerOfItsExaminedSizeEndsTheRunWith71)
{
    constexpr size_t block = IO_BLOCK_SIZE;
    struct {
        size_t actual, examined;
    } cases[] = {{300000, 1000}, {1000, 300000}, {5, 0}, {0, 5}, {3 * block, block}};
    std::string source = dir + "/source";
    std::string temp = dir + "/temp";
    for (digest_kind kind : {DIGEST_NONE, DIGEST_SHA256}) {
        for (const auto &c : cases) {
            write_bytes(source, pattern_bytes(c.actual));
            writable_settings.digest = kind;
            file_job job = copy_job(source, temp, static_cast<off_t>(c.examined));
            EXPECT_EXIT(copy_into_temporary(&job), testing::ExitedWithCode(71),
                        ": Changed while it was being copied")
                << c.actual << " examined at " << c.examined;
            // Read no further than one transfer past the examined size.
            struct stat filled;
            ASSERT_EQ(stat(temp.c_str(), &filled), 0);
            EXPECT_LE(filled.st_size, static_cast<off_t>(c.examined + IO_BLOCK_SIZE + 1));
            close(job.source_fd);
            close(job.temp_fd);
        }
    }
}
