// The copy into the temporary file: the whole source from its start, whatever the descriptors'
// positions and however the source's size changed since it was examined, digested as written.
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

} // namespace

TEST_F(CopyTest, CopiesTheWholeSourceFromItsStartWhateverItsExaminedSize)
{
    constexpr size_t block = IO_BLOCK_SIZE;
    struct {
        size_t actual, examined; // bytes the source has, and the size it was examined at
    } cases[] = {
        {0, 0},         {1, 1},         {block - 1, block - 1}, {block, block},
        {2 * block + 5, 2 * block + 5}, {300000, 1000},         {1000, 300000},
        {5, 0},         {0, 5},
    };
    std::string source = dir + "/source";
    std::string temp = dir + "/temp";
    for (digest_kind kind : {DIGEST_NONE, DIGEST_SHA256}) {
        for (const auto &c : cases) {
            std::string bytes = pattern_bytes(c.actual, static_cast<unsigned>(c.actual));
            write_bytes(source, bytes);
            writable_settings.digest = kind;
            file_job job{};
            job.source = source.c_str();
            join_path(job.temp_name, {temp});
            job.source_fd = open(source.c_str(), O_RDONLY);
            job.temp_fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(job.source_fd, 0);
            ASSERT_GE(job.temp_fd, 0);
            job.source_status.st.st_size = static_cast<off_t>(c.examined);
            // Whatever read the source before (a comparison) and wrote the temporary (a strip
            // attempt that was undone) leaves them elsewhere than at the start.
            lseek(job.source_fd, static_cast<off_t>(c.actual / 2), SEEK_SET);
            lseek(job.temp_fd, 3, SEEK_SET);

            copy_into_temporary(&job);

            std::string what = "size " + std::to_string(c.actual) + " examined at " +
                               std::to_string(c.examined) + ", digest kind " +
                               std::to_string(kind);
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
