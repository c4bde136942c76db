/*
 * Checks the digest code against published vectors, the system's checksum tools and itself. The
 * algorithm is not an argument but a global, writable_settings.digest, which has to be set before
 * a digest is begun or a file is digested. Running digests go through begin, feed and finish on a
 * digest_state, while whole files are digested by path or by descriptor. Results are heap strings
 * that the caller frees, or null when there is no digest, and take_text handles both.
 */
#include "install/digest.h"
#include "install/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Takes ownership of the text and frees it. A null becomes "(none)", which no hexadecimal digest
// can equal, so a missing digest shows up as a readable mismatch.
std::string take_text(char *text)
{
    std::string result = text != nullptr ? text : "(none)";
    free(text);
    return result;
}

// Gives the one-shot digest the other tests compare with. It leaves the global kind set to its
// argument, so a caller has to restore the setting itself or rely on the fixture.
std::string digest_of(digest_kind kind, const std::string &bytes)
{
    writable_settings.digest = kind;
    digest_state state;
    digest_begin(&state);
    digest_feed(&state, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return take_text(digest_finish(&state));
}

class DigestTest : public TempDirTest {
protected:
    void TearDown() override
    {
        // The setting is global to the test process, so the last kind used would otherwise leak
        // into later tests.
        writable_settings.digest = DIGEST_NONE;
        TempDirTest::TearDown();
    }
    // Writes count pseudo-random bytes (a fixed sequence) to a file in the test directory.
    std::string write_file(const char *name, size_t count)
    {
        std::string path = dir + "/" + name;
        write_bytes(path, pattern_bytes(count, 12345));
        return path;
    }
};

struct vector_row {
    digest_kind kind;
    const char *abc;       // digest of "abc"
    const char *million_a; // digest of one million 'a' bytes
};

// Published test vectors of each algorithm.
const vector_row VECTORS[] = {
    {DIGEST_MD5, "900150983cd24fb0d6963f7d28e17f72", "7707d6ae4e027c70eea2a935c2296f21"},
    {DIGEST_RMD160, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc",
     "52783243c1697bdbe16d37f97f68f08325dc1528"},
    {DIGEST_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {DIGEST_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DIGEST_SHA512,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
     "31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

// The short input fits in one block of each algorithm, while the million bytes run through many
// blocks and need a message length beyond 16 bits.
TEST_F(DigestTest, EachKindGivesThePublishedDigests)
{
    for (const vector_row &row : VECTORS) {
        EXPECT_EQ(digest_of(row.kind, "abc"), row.abc) << row.kind;
        EXPECT_EQ(digest_of(row.kind, std::string(1000000, 'a')), row.million_a) << row.kind;
    }
}

TEST_F(DigestTest, FeedingInPiecesGivesTheDigestOfTheWhole)
{
    std::string bytes(100000, 'x');
    // The bytes step by 7 modulo 256, so neighbouring bytes differ and a piece fed twice or out of
    // order would change the digest.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    for (const vector_row &row : VECTORS) {
        writable_settings.digest = row.kind;
        digest_state state;
        digest_begin(&state);
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
        // Pieces that cross the algorithms' block boundaries at odd places, and an empty one.
        digest_feed(&state, data, 0);
        // Piece sizes run 1, 4, 13, 40, 121, 113 and so on, staying between 1 and 251. The offset
        // advances by the old size before the next one is computed, and min trims the last piece
        // to what is left.
        for (size_t offset = 0, piece = 1; offset < bytes.size();
             offset += piece, piece = piece * 3 % 251 + 1)
            digest_feed(&state, data + offset, std::min(piece, bytes.size() - offset));
        // digest_of uses its own state and sets the same kind again, so the order in which the two
        // arguments are evaluated does not matter.
        EXPECT_EQ(take_text(digest_finish(&state)), digest_of(row.kind, bytes)) << row.kind;
    }
}

TEST_F(DigestTest, WholeFileDigestsMatchTheSystemTools)
{
    // Larger than any read buffer a library would use, and not a multiple of any block size.
    std::string path = write_file("data", 3 * 1024 * 1024 + 17);
    // A descriptor is digested from its start whatever its position, which it keeps.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_NE(fd, -1);
    // Starting at 1000 separates the two promises: a digest begun at the current position would
    // miss the first 1000 bytes, and one that moved the position would fail the check at the end
    // of each round.
    ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
    const std::pair<digest_kind, const char *> tools[] = {{DIGEST_MD5, "md5sum"},
                                                          {DIGEST_SHA1, "sha1sum"},
                                                          {DIGEST_SHA256, "sha256sum"},
                                                          {DIGEST_SHA512, "sha512sum"}};
    for (const auto &[kind, tool] : tools) {
        writable_settings.digest = kind;
        std::string expected = first_word_of(std::string(tool) + " '" + path + "'");
        // An empty word means the tool gave no output; stopping here keeps that apart from a wrong
        // digest.
        ASSERT_FALSE(expected.empty()) << tool;
        EXPECT_EQ(take_text(file_digest_hex(path.c_str())), expected) << tool;
        EXPECT_EQ(take_text(fd_digest_hex(fd)), expected) << tool;
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1000) << tool;
    }
    close(fd);
}

// Covers all five kinds, including RIPEMD-160, for which the comparison with the system tools has
// no row. The expected side reads the file through stdio and feeds the bytes in one call.
TEST_F(DigestTest, WholeFileDigestEqualsTheRunningDigestOfItsBytes)
{
    std::string path = write_file("data", 200001);
    std::string bytes(200001, '\0');
    FILE *file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
    for (const vector_row &row : VECTORS) {
        std::string running = digest_of(row.kind, bytes);
        EXPECT_EQ(take_text(file_digest_hex(path.c_str())), running) << row.kind;
    }
}

TEST_F(DigestTest, AnUnreadableFileGivesNoDigest)
{
    std::string missing = dir + "/missing";
    std::string path = write_file("data", 10);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // With bytes waiting in the pipe a plain read would succeed, so the null result has to come
    // from reading by offset, which a pipe does not support.
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    // Descriptors that cannot be read by offset: not open for reading, a directory, a pipe.
    const std::pair<int, const char *> descriptors[] = {
        {open(path.c_str(), O_WRONLY), "write-only"},
        {open(dir.c_str(), O_RDONLY | O_DIRECTORY), "a directory"},
        {pipe_fds[0], "a pipe"},
    };
    // The same descriptors serve each kind and are closed only after the loop, so a failed digest
    // must leave its descriptor open.
    for (const vector_row &row : VECTORS) {
        writable_settings.digest = row.kind;
        EXPECT_EQ(file_digest_hex(missing.c_str()), nullptr) << row.kind;
        EXPECT_EQ(file_digest_hex(dir.c_str()), nullptr) << row.kind << " on a directory";
        for (const auto &[fd, what] : descriptors) {
            ASSERT_NE(fd, -1) << what;
            EXPECT_EQ(fd_digest_hex(fd), nullptr) << row.kind << " on " << what;
        }
    }
    for (const auto &[fd, what] : descriptors)
        close(fd);
    close(pipe_fds[1]);
}

TEST_F(DigestTest, KindNoneAndUnknownKindsComputeNothing)
{
    std::string path = write_file("data", 10);
    int fd = open(path.c_str(), O_RDONLY);
    for (int kind : {0, 6, -1, 1000}) {
        writable_settings.digest = static_cast<digest_kind>(kind);
        digest_state state;
        // The fill pattern makes a write to the state visible. Only the first and last byte are
        // compared, as samples of the whole.
        memset(&state, 0x5a, sizeof state);
        digest_begin(&state);
        digest_feed(&state, reinterpret_cast<const unsigned char *>("abc"), 3);
        const auto *bytes = reinterpret_cast<const unsigned char *>(&state);
        EXPECT_EQ(bytes[0], 0x5a) << kind << ": the state was touched";
        EXPECT_EQ(bytes[sizeof state - 1], 0x5a) << kind << ": the state was touched";
        EXPECT_EQ(digest_finish(&state), nullptr) << kind;
        EXPECT_EQ(file_digest_hex(path.c_str()), nullptr) << kind;
        EXPECT_EQ(fd_digest_hex(fd), nullptr) << kind;
    }
    close(fd);
}

// Two digits per byte make the 16 bytes of MD5 32 characters and the 64 bytes of SHA-512 128.
// Empty input still has a digest, so its text is of full length.
TEST(DigestText, HasTwoHexadecimalDigitsPerDigestByte)
{
    const std::pair<digest_kind, size_t> lengths[] = {{DIGEST_MD5, 32},
                                                      {DIGEST_RMD160, 40},
                                                      {DIGEST_SHA1, 40},
                                                      {DIGEST_SHA256, 64},
                                                      {DIGEST_SHA512, 128}};
    for (const auto &[kind, length] : lengths) {
        std::string text = digest_of(kind, "");
        EXPECT_EQ(text.size(), length) << kind;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    }
    // This test does not use the fixture, whose TearDown would reset the kind, so it does so by
    // hand.
    writable_settings.digest = DIGEST_NONE;
}

} // namespace
