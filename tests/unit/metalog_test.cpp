#include "install/install.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class Metalog : public TempDirTest {
protected:
    void SetUp() override
    {
        settings = install_settings{};
        metalog_failed = false;
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/log";
        settings.metalog_path = path.c_str();
        settings.metalog = std::fopen(path.c_str(), "a");
        ASSERT_NE(settings.metalog, nullptr);
    }

    void TearDown() override
    {
        std::fclose(settings.metalog);
        settings = install_settings{};
        metalog_failed = false;
        TempDirTest::TearDown();
    }

    std::string contents() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // The line one call appends.
    std::string line(const char *object, const char *type, const struct timespec *times = nullptr,
                     const char *link = nullptr, const char *digest = nullptr, off_t size = 0)
    {
        size_t before = contents().size();
        append_log_entry(object, type, times, link, digest, size);
        return contents().substr(before);
    }

    std::string path;
};

} // namespace

TEST_F(Metalog, WritesADirectoryWithTypeAndModeOnly)
{
    settings.dest_dir = "/stage";
    EXPECT_EQ(line("/stage/usr/share", "dir"), "./usr/share type=dir mode=0755\n");
}

TEST_F(Metalog, WritesEveryFieldOfAFileInOrder)
{
    settings.dest_dir = "/stage";
    settings.owner_name = "root";
    settings.group_name = "wheel";
    settings.mode = 0644;
    settings.preserve_times = true;
    settings.digest_name = "sha256";
    char flags[] = "uchg,nodump";
    settings.flags_text = flags;
    settings.tags = "package=base kind=config";
    const struct timespec times[2] = {{111, 5}, {1700000000, 42}};
    EXPECT_EQ(line("/stage/etc/motd", "file", times, nullptr, "abc123", 52),
              "./etc/motd type=file uname=root gname=wheel mode=0644 size=52 "
              "time=1700000000.000000042 sha256=abc123 flags=uchg,nodump "
              "tags=package=base kind=config\n");
}

TEST_F(Metalog, WritesALinkTargetInCStyleAndThePathInOctal)
{
    const char *odd = "a b\tc#d\\e\xc3\xa9";
    std::string object = std::string("sub/") + odd;
    EXPECT_EQ(line(object.c_str(), "link", nullptr, odd, nullptr, 9),
              "./sub/a\\040b\\011c\\043d\\134e\\303\\251 type=link mode=0755 "
              "link=a\\sb\\tc\\#d\\\\e\\M-C\\M-)\n");
}

TEST_F(Metalog, EncodesANewlineSoTheLineStaysWhole)
{
    EXPECT_EQ(line("x\ny", "link", nullptr, "p\nq"), "./x\\012y type=link mode=0755 link=p\\nq\n");
}

TEST_F(Metalog, RemovesTheDestinationRootOnlyAtAComponentBoundary)
{
    struct {
        const char *dest;
        const char *object;
        const char *logged;
    } const cases[] = {
        {"/stage", "/stage/usr/bin/x", "./usr/bin/x"},
        {"/stage", "/stage", "."},
        {"/stage", "/stage/", "."},
        {"/stage", "/stage//usr", "./usr"},
        {"/stage", "/stagex/y", "./stagex/y"},
        {"/stage/", "/stage/usr", "./stage/usr"},
        {nullptr, "sub/file", "./sub/file"},
        {nullptr, "//x", "./x"},
        {nullptr, "/", "."},
        {"", "/usr", "./usr"},
    };
    for (const auto &c : cases) {
        settings.dest_dir = c.dest;
        EXPECT_EQ(line(c.object, "dir"), std::string(c.logged) + " type=dir mode=0755\n")
            << (c.dest ? c.dest : "(none)") << " " << c.object;
    }
}

TEST_F(Metalog, PrintsSizeOnlyForFilesAndTimeOnlyWithPreservedTimes)
{
    settings.mode = 0;
    const struct timespec times[2] = {{1, 0}, {86400, 0}};
    EXPECT_EQ(line("d", "dir", nullptr, nullptr, nullptr, 99), "./d type=dir mode=0\n");
    EXPECT_EQ(line("l", "link", nullptr, "t", nullptr, 99), "./l type=link mode=0 link=t\n");
    EXPECT_EQ(line("f", "file", times, nullptr, "ff", 0), "./f type=file mode=0 size=0\n");
    settings.preserve_times = true;
    settings.digest_name = "md5";
    EXPECT_EQ(line("f", "file", times, nullptr, "ff", 0),
              "./f type=file mode=0 size=0 time=86400.000000000 md5=ff\n");
    EXPECT_EQ(line("f", "file", nullptr, nullptr, nullptr, 3), "./f type=file mode=0 size=3\n");
    EXPECT_FALSE(metalog_failed);
}

TEST_F(Metalog, WritesNothingWithoutALog)
{
    std::fclose(settings.metalog);
    settings.metalog = nullptr;
    append_log_entry("x", "dir", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(contents(), "");
    settings.metalog = std::fopen(path.c_str(), "a"); // for TearDown
}

TEST_F(Metalog, AFailedWriteIsReportedAndRecorded)
{
    std::fclose(settings.metalog);
    settings.metalog = std::fopen("/dev/full", "a");
    ASSERT_NE(settings.metalog, nullptr);
    settings.metalog_path = "/dev/full";
    testing::internal::CaptureStderr();
    append_log_entry("x", "dir", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unit_tests: write /dev/full: No space left on device\n");
    EXPECT_TRUE(metalog_failed);
    // Nothing of the lost line stays buffered to be written later without the lock.
    EXPECT_EQ(std::fflush(settings.metalog), 0);
}
