/*
 * Checks the lines that make_log_entry composes and append_log_entry writes to the metadata log.
 * The fixture points the global settings at a log in a temporary directory; each test changes some
 * settings and compares the text one call adds. Paths and option values are encoded in octal and
 * link targets in a C-like style, so a small parser below reads lines back to show that no value
 * can break out of its field. Further cases cover very long values, a missing log and a failed
 * write.
 */
#include "install/metalog.h"
#include "install/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Owns the log stream that the global settings point to. A test that closes the stream must leave
// another open one in its place, since TearDown closes whatever is there.
class Metalog : public TempDirTest {
protected:
    void SetUp() override
    {
        // Settings and the failure mark outlive a test, so both start from their defaults. The
        // mode=0755 in many expected lines is the default mode.
        writable_settings = install_settings{};
        metalog_failed = false;
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/log";
        // The settings hold only a pointer into this string, so path must not change or go away
        // while they are in use.
        writable_settings.metalog_path = path.c_str();
        writable_settings.metalog = std::fopen(path.c_str(), "a");
        ASSERT_NE(settings.metalog, nullptr);
    }

    void TearDown() override
    {
        // Closed before the settings are reset, which would lose the only pointer to the stream.
        std::fclose(settings.metalog);
        writable_settings = install_settings{};
        metalog_failed = false;
        TempDirTest::TearDown();
    }

    std::string contents() const
    {
        // Opens the file separately, so it sees only what has left the log's stdio buffer. The
        // tests therefore also depend on each entry being flushed before append_log_entry returns.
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
        append_log_entry(make_log_entry(object, type, times, link, digest, size));
        return contents().substr(before);
    }

    std::string path;
};

} // namespace

TEST_F(Metalog, WritesADirectoryWithTypeAndModeOnly)
{
    writable_settings.dest_dir = "/stage";
    EXPECT_EQ(line("/stage/usr/share", "dir"), "./usr/share type=dir mode=0755\n");
}

TEST_F(Metalog, WritesEveryFieldOfAFileInOrder)
{
    writable_settings.dest_dir = "/stage";
    writable_settings.owner_name = "root";
    writable_settings.group_name = "wheel";
    writable_settings.mode = 0644;
    writable_settings.preserve_times = true;
    writable_settings.digest_name = "sha256";
    char flags[] = "uchg,nodump";
    writable_settings.flags_text = flags;
    writable_settings.tags = "package=base kind=config";
    // The second time, the modification time, is the one logged. Its nanoseconds are padded to
    // nine digits: 42 becomes .000000042.
    const struct timespec times[2] = {{111, 5}, {1700000000, 42}};
    EXPECT_EQ(line("/stage/etc/motd", "file", times, nullptr, "abc123", 52),
              "./etc/motd type=file uname=root gname=wheel mode=0644 size=52 "
              "time=1700000000.000000042 sha256=abc123 flags=uchg,nodump "
              "tags=package=base\\040kind=config\n");
}

TEST_F(Metalog, WritesALinkTargetInCStyleAndThePathInOctal)
{
    // The same bytes go through both encodings. Byte 0xC3 is \303 in the path; in the link it is
    // \M-C, because without its top bit it is 0x43, the letter C. A blank is \040 in one and \s in
    // the other.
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

namespace {

// Reads back what the octal encoding wrote: a backslash and three octal digits are one byte, and
// no backslash stands for itself.
std::string decode_octal(const std::string &text)
{
    auto octal = [&](size_t at) {
        return at < text.size() && text[at] >= '0' && text[at] <= '7';
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash in a value is itself written as \134, so one without three octal digits
        // after it means broken encoding.
        EXPECT_TRUE(octal(i + 1) && octal(i + 2) && octal(i + 3)) << text;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
        // Skips the three digits; the loop's own step passes the backslash.
        i += 3;
    }
    return out;
}

// A log line as a reader takes it apart: the path, then key=value fields split at blanks, each
// value decoded. Keys seen twice are kept apart, so that a forged one shows.
struct parsed_line {
    std::string path;
    std::vector<std::pair<std::string, std::string>> fields;
};

parsed_line parse_line(const std::string &line)
{
    parsed_line parsed;
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first newline must also be the last byte, or the entry would span more than one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    std::istringstream words(line.substr(0, line.size() - 1));
    std::string word;
    std::getline(words, word, ' ');
    parsed.path = decode_octal(word);
    // Splitting at each single blank keeps empty words, so a doubled blank between fields shows up
    // as a word with no equals sign.
    while (std::getline(words, word, ' ')) {
        // Only the first equals sign separates key from value, so k=v=w comes back whole.
        size_t equals = word.find('=');
        EXPECT_NE(equals, std::string::npos) << word;
        parsed.fields.emplace_back(word.substr(0, equals), decode_octal(word.substr(equals + 1)));
    }
    return parsed;
}

} // namespace

// No value of -o, -g, -f or -T can add a field, change one, split one or end the line: each is
// read back, by splitting at blanks and decoding, as exactly the text given.
TEST_F(Metalog, EveryOptionValueReadsBackAsGivenAndAddsNoField)
{
    const char *hostile[] = {
        "x mode=04755",
        "x\tmode=04755",
        "x\nmode=04755",
        "a\\040b",
        "#not a comment",
        "k=v=w",
        "",
        " ",
        "end ",
        "\xff\x01\x7f",
        "size=1 time=2.000000000 sha256=00",
        "\\",
    };
    char flags[64];
    for (const char *value : hostile) {
        writable_settings.owner_name = value;
        writable_settings.group_name = value;
        // flags_text needs writable memory, unlike the other values, so each text is copied into a
        // buffer that holds the longest of them.
        std::snprintf(flags, sizeof flags, "%s", value);
        writable_settings.flags_text = flags;
        writable_settings.tags = value;
        writable_settings.digest_name = "sha256";
        writable_settings.mode = 0644;
        parsed_line parsed = parse_line(line("/p q", "file", nullptr, nullptr, "abc", 7));
        EXPECT_EQ(parsed.path, "./p q");
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"type", "file"}, {"uname", value},  {"gname", value}, {"mode", "0644"},
            {"size", "7"},    {"sha256", "abc"}, {"flags", value}, {"tags", value},
        };
        // Vectors compare order and count as well as content, so an added, missing or moved field
        // fails.
        EXPECT_EQ(parsed.fields, expected) << "value: " << value;
    }
}

// The line is composed whole before the lock is taken: values of any length, each byte of which
// takes the longest encoding, still fit it.
TEST_F(Metalog, ValuesOfLongestEncodingFitTheLine)
{
    // Each of these bytes grows to four, so one value takes 12000 bytes, and it appears in four
    // fields: owner, group, flags and tags.
    const std::string value(3000, '\x01');
    const std::string object = "/" + std::string(2000, ' ');
    writable_settings.owner_name = value.c_str();
    writable_settings.group_name = value.c_str();
    writable_settings.tags = value.c_str();
    std::string flags = value;
    writable_settings.flags_text = flags.data();
    writable_settings.mode = 07777;
    writable_settings.preserve_times = true;
    writable_settings.digest_name = "sha512";
    const std::string digest(128, 'f');
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
    // a signed literal. It gives the longest possible seconds text, as the lowest off_t below does
    // for the size.
    const struct timespec times[2] = {{0, 0}, {-9223372036854775807 - 1, 999999999}};
    std::string encoded;
    for (int i = 0; i < 3000; ++i)
        encoded += "\\001";
    std::string spaces;
    for (int i = 0; i < 2000; ++i)
        spaces += "\\040";
    std::string link_text;
    for (int i = 0; i < 2000; ++i)
        link_text += "\\s";
    EXPECT_EQ(line(object.c_str(), "file", times, object.c_str() + 1, digest.c_str(),
                   std::numeric_limits<off_t>::min()),
              "./" + spaces + " type=file uname=" + encoded + " gname=" + encoded +
                  " mode=07777 link=" + link_text + " size=-9223372036854775808" +
                  " time=-9223372036854775808.999999999 sha512=" + digest + " flags=" + encoded +
                  " tags=" + encoded + "\n");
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
        writable_settings.dest_dir = c.dest;
        EXPECT_EQ(line(c.object, "dir"), std::string(c.logged) + " type=dir mode=0755\n")
            << (c.dest ? c.dest : "(none)") << " " << c.object;
    }
}

TEST_F(Metalog, PrintsSizeOnlyForFilesAndTimeOnlyWithPreservedTimes)
{
    writable_settings.mode = 0;
    const struct timespec times[2] = {{1, 0}, {86400, 0}};
    // The size of 99 is passed for a directory and then for a link, and must be left out of both
    // lines.
    EXPECT_EQ(line("d", "dir", nullptr, nullptr, nullptr, 99), "./d type=dir mode=0\n");
    EXPECT_EQ(line("l", "link", nullptr, "t", nullptr, 99), "./l type=link mode=0 link=t\n");
    // Times and a digest are passed, but neither shows until preserve_times and digest_name are
    // set. A size of 0 is still printed for a file.
    EXPECT_EQ(line("f", "file", times, nullptr, "ff", 0), "./f type=file mode=0 size=0\n");
    writable_settings.preserve_times = true;
    writable_settings.digest_name = "md5";
    EXPECT_EQ(line("f", "file", times, nullptr, "ff", 0),
              "./f type=file mode=0 size=0 time=86400.000000000 md5=ff\n");
    // The settings alone are not enough either: with null times and a null digest both fields are
    // left out.
    EXPECT_EQ(line("f", "file", nullptr, nullptr, nullptr, 3), "./f type=file mode=0 size=3\n");
    EXPECT_FALSE(metalog_failed);
}

TEST_F(Metalog, WritesNothingWithoutALog)
{
    std::fclose(settings.metalog);
    writable_settings.metalog = nullptr;
    append_log_entry(make_log_entry("x", "dir", nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(contents(), "");
    writable_settings.metalog = std::fopen(path.c_str(), "a"); // for TearDown
}

TEST_F(Metalog, AFailedWriteIsReportedAndRecorded)
{
    std::fclose(settings.metalog);
    // /dev/full opens normally but fails writes with ENOSPC. Since stdio buffers the line, the
    // failure appears only when it is flushed, which must happen within the append for it to be
    // reported.
    writable_settings.metalog = std::fopen("/dev/full", "a");
    ASSERT_NE(settings.metalog, nullptr);
    writable_settings.metalog_path = "/dev/full";
    testing::internal::CaptureStderr();
    append_log_entry(make_log_entry("x", "dir", nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unit_tests: write /dev/full: No space left on device\n");
    EXPECT_TRUE(metalog_failed);
    // Nothing of the lost line stays buffered to be written later without the lock.
    EXPECT_EQ(std::fflush(settings.metalog), 0);
}
