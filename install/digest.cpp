// Content digests for the metadata log, computed by Nettle, which uses the processor's hash
// instructions where it has them.
#include "install/install.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Every operation dispatches on the process-wide kind; a value outside the named kinds, like
// DIGEST_NONE, computes nothing.

namespace {

// Newly allocated lower-case hexadecimal text of the length bytes at digest; null when it cannot
// be allocated.
char *hex_text(const unsigned char *digest, size_t length)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    char *text = static_cast<char *>(malloc(2 * length + 1));
    if (text == nullptr)
        return nullptr;
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = DIGITS[digest[i] >> 4];
        text[2 * i + 1] = DIGITS[digest[i] & 0xf];
    }
    text[2 * length] = '\0';
    return text;
}

} // namespace

void digest_begin(digest_state *state)
{
    switch (settings.digest) {
    case DIGEST_MD5:
        md5_init(&state->md5);
        break;
    case DIGEST_RMD160:
        ripemd160_init(&state->rmd160);
        break;
    case DIGEST_SHA1:
        sha1_init(&state->sha1);
        break;
    case DIGEST_SHA256:
        sha256_init(&state->sha256);
        break;
    case DIGEST_SHA512:
        sha512_init(&state->sha512);
        break;
    default:
        break;
    }
}

void digest_feed(digest_state *state, const unsigned char *data, size_t length)
{
    switch (settings.digest) {
    case DIGEST_MD5:
        md5_update(&state->md5, length, data);
        break;
    case DIGEST_RMD160:
        ripemd160_update(&state->rmd160, length, data);
        break;
    case DIGEST_SHA1:
        sha1_update(&state->sha1, length, data);
        break;
    case DIGEST_SHA256:
        sha256_update(&state->sha256, length, data);
        break;
    case DIGEST_SHA512:
        sha512_update(&state->sha512, length, data);
        break;
    default:
        break;
    }
}

char *digest_finish(digest_state *state)
{
    unsigned char digest[SHA512_DIGEST_SIZE]; // the longest of the five
    switch (settings.digest) {
    case DIGEST_MD5:
        md5_digest(&state->md5, MD5_DIGEST_SIZE, digest);
        return hex_text(digest, MD5_DIGEST_SIZE);
    case DIGEST_RMD160:
        ripemd160_digest(&state->rmd160, RIPEMD160_DIGEST_SIZE, digest);
        return hex_text(digest, RIPEMD160_DIGEST_SIZE);
    case DIGEST_SHA1:
        sha1_digest(&state->sha1, SHA1_DIGEST_SIZE, digest);
        return hex_text(digest, SHA1_DIGEST_SIZE);
    case DIGEST_SHA256:
        sha256_digest(&state->sha256, SHA256_DIGEST_SIZE, digest);
        return hex_text(digest, SHA256_DIGEST_SIZE);
    case DIGEST_SHA512:
        sha512_digest(&state->sha512, SHA512_DIGEST_SIZE, digest);
        return hex_text(digest, SHA512_DIGEST_SIZE);
    default:
        return nullptr;
    }
}

char *fd_digest_hex(int fd)
{
    if (settings.digest < DIGEST_MD5 || settings.digest > DIGEST_SHA512)
        return nullptr;
    unsigned char *block = shared_copy_buffer();
    if (block == nullptr)
        return nullptr;
    digest_state state;
    digest_begin(&state);
    // Read by offset, so that the whole file is digested wherever the descriptor stands, and it
    // stands there still afterwards.
    off_t offset = 0;
    ssize_t got;
    while ((got = pread(fd, block, IO_BLOCK_SIZE, offset)) > 0) {
        digest_feed(&state, block, static_cast<size_t>(got));
        offset += got;
    }
    // A digest of part of the file describes no file.
    return got < 0 ? nullptr : digest_finish(&state);
}

char *file_digest_hex(const char *path)
{
    if (settings.digest < DIGEST_MD5 || settings.digest > DIGEST_SHA512)
        return nullptr;
    int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char *text = fd_digest_hex(fd);
    close(fd);
    return text;
}
