// Content digests for the metadata log, computed by Nettle, which uses the processor's hash
// instructions where it has them. Nettle is loaded only by a run that computes digests: mapping
// and starting it costs a process about 0.1 ms, which every other run, most of them one file
// each, would pay for nothing.
#include "install/digest.h"

#include "install/byte_sink.h"
#include "install/copy.h"
#include "install/settings.h"
#include "platform/err.h"
#include "platform/unique_fd.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

// Every operation dispatches on the process-wide kind; a value outside the named kinds, like
// DIGEST_NONE, computes nothing.

namespace {

// Nettle's entry points, typed as its headers declare them.
struct nettle_functions {
    decltype(&nettle_md5_init) init_md5;
    decltype(&nettle_md5_update) update_md5;
    decltype(&nettle_md5_digest) digest_md5;
    decltype(&nettle_ripemd160_init) init_ripemd160;
    decltype(&nettle_ripemd160_update) update_ripemd160;
    decltype(&nettle_ripemd160_digest) digest_ripemd160;
    decltype(&nettle_sha1_init) init_sha1;
    decltype(&nettle_sha1_update) update_sha1;
    decltype(&nettle_sha1_digest) digest_sha1;
    decltype(&nettle_sha256_init) init_sha256;
    decltype(&nettle_sha256_update) update_sha256;
    decltype(&nettle_sha256_digest) digest_sha256;
    decltype(&nettle_sha512_init) init_sha512;
    decltype(&nettle_sha512_update) update_sha512;
    decltype(&nettle_sha512_digest) digest_sha512;
};

constinit nettle_functions nettle{};
constinit bool nettle_loaded = false;

template <typename Function>
void find_function(void *library, const char *name, Function *slot)
{
    void *symbol = dlsym(library, name);
    if (symbol == nullptr)
        errx(EX_OSERR, "%s", dlerror());
    *slot = reinterpret_cast<Function>(symbol);
}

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

void load_digest_library()
{
    if (nettle_loaded)
        return;
    // The library the build was made against, by its name in the system's library path, as the
    // dynamic linker would have found it.
    void *library = dlopen(NETTLE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        errx(EX_OSERR, "%s", dlerror());
    find_function(library, "nettle_md5_init", &nettle.init_md5);
    find_function(library, "nettle_md5_update", &nettle.update_md5);
    find_function(library, "nettle_md5_digest", &nettle.digest_md5);
    find_function(library, "nettle_ripemd160_init", &nettle.init_ripemd160);
    find_function(library, "nettle_ripemd160_update", &nettle.update_ripemd160);
    find_function(library, "nettle_ripemd160_digest", &nettle.digest_ripemd160);
    find_function(library, "nettle_sha1_init", &nettle.init_sha1);
    find_function(library, "nettle_sha1_update", &nettle.update_sha1);
    find_function(library, "nettle_sha1_digest", &nettle.digest_sha1);
    find_function(library, "nettle_sha256_init", &nettle.init_sha256);
    find_function(library, "nettle_sha256_update", &nettle.update_sha256);
    find_function(library, "nettle_sha256_digest", &nettle.digest_sha256);
    find_function(library, "nettle_sha512_init", &nettle.init_sha512);
    find_function(library, "nettle_sha512_update", &nettle.update_sha512);
    find_function(library, "nettle_sha512_digest", &nettle.digest_sha512);
    nettle_loaded = true;
}

void digest_begin(digest_state *state)
{
    if (settings.digest >= DIGEST_MD5 && settings.digest <= DIGEST_SHA512)
        load_digest_library();
    switch (settings.digest) {
    case DIGEST_MD5:
        nettle.init_md5(&state->md5);
        break;
    case DIGEST_RMD160:
        nettle.init_ripemd160(&state->rmd160);
        break;
    case DIGEST_SHA1:
        nettle.init_sha1(&state->sha1);
        break;
    case DIGEST_SHA256:
        nettle.init_sha256(&state->sha256);
        break;
    case DIGEST_SHA512:
        nettle.init_sha512(&state->sha512);
        break;
    default:
        break;
    }
}

void digest_feed(digest_state *state, const unsigned char *data, size_t length)
{
    switch (settings.digest) {
    case DIGEST_MD5:
        nettle.update_md5(&state->md5, length, data);
        break;
    case DIGEST_RMD160:
        nettle.update_ripemd160(&state->rmd160, length, data);
        break;
    case DIGEST_SHA1:
        nettle.update_sha1(&state->sha1, length, data);
        break;
    case DIGEST_SHA256:
        nettle.update_sha256(&state->sha256, length, data);
        break;
    case DIGEST_SHA512:
        nettle.update_sha512(&state->sha512, length, data);
        break;
    default:
        break;
    }
}

namespace {

void feed_digest_sink(void *context, const unsigned char *data, size_t length)
{
    digest_feed(static_cast<digest_state *>(context), data, length);
}

} // namespace

byte_sink digest_sink(digest_state *state)
{
    if (settings.digest < DIGEST_MD5 || settings.digest > DIGEST_SHA512)
        return {nullptr, nullptr};
    return {feed_digest_sink, state};
}

char *digest_finish(digest_state *state)
{
    unsigned char digest[SHA512_DIGEST_SIZE]; // the longest of the five
    switch (settings.digest) {
    case DIGEST_MD5:
        nettle.digest_md5(&state->md5, MD5_DIGEST_SIZE, digest);
        return hex_text(digest, MD5_DIGEST_SIZE);
    case DIGEST_RMD160:
        nettle.digest_ripemd160(&state->rmd160, RIPEMD160_DIGEST_SIZE, digest);
        return hex_text(digest, RIPEMD160_DIGEST_SIZE);
    case DIGEST_SHA1:
        nettle.digest_sha1(&state->sha1, SHA1_DIGEST_SIZE, digest);
        return hex_text(digest, SHA1_DIGEST_SIZE);
    case DIGEST_SHA256:
        nettle.digest_sha256(&state->sha256, SHA256_DIGEST_SIZE, digest);
        return hex_text(digest, SHA256_DIGEST_SIZE);
    case DIGEST_SHA512:
        nettle.digest_sha512(&state->sha512, SHA512_DIGEST_SIZE, digest);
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
    // A hard link's file may be another account's, which can keep it growing: it is read no
    // further than the size it has here, and one that ends before that gives no digest.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    digest_state state;
    digest_begin(&state);
    // Read by offset, so that the whole file is digested wherever the descriptor stands, and it
    // stands there still afterwards.
    for (off_t offset = 0; offset < status.st_size;) {
        off_t left = status.st_size - offset;
        size_t asked =
            left < static_cast<off_t>(IO_BLOCK_SIZE) ? static_cast<size_t>(left) : IO_BLOCK_SIZE;
        ssize_t got = pread(fd, block, asked, offset);
        // A digest of part of the file describes no file.
        if (got <= 0)
            return nullptr;
        digest_feed(&state, block, static_cast<size_t>(got));
        offset += got;
    }
    return digest_finish(&state);
}

char *file_digest_hex(const char *path)
{
    if (settings.digest < DIGEST_MD5 || settings.digest > DIGEST_SHA512)
        return nullptr;
    unique_fd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    return fd_digest_hex(fd.get());
}
