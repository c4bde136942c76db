#include "install/install.h"

// Every operation dispatches on the process-wide kind; a value outside the named kinds, like
// DIGEST_NONE, computes nothing. The End and File functions get no buffer of ours, so libmd
// allocates the text that the caller then owns.

void digest_begin(digest_state *state)
{
    switch (settings.digest) {
    case DIGEST_MD5: MD5Init(&state->md5); break;
    case DIGEST_RMD160: RMD160Init(&state->rmd160); break;
    case DIGEST_SHA1: SHA1Init(&state->sha1); break;
    case DIGEST_SHA256: SHA256Init(&state->sha2); break;
    case DIGEST_SHA512: SHA512Init(&state->sha2); break;
    default: break;
    }
}

void digest_feed(digest_state *state, const unsigned char *data, size_t length)
{
    switch (settings.digest) {
    case DIGEST_MD5: MD5Update(&state->md5, data, length); break;
    case DIGEST_RMD160: RMD160Update(&state->rmd160, data, length); break;
    case DIGEST_SHA1: SHA1Update(&state->sha1, data, length); break;
    case DIGEST_SHA256: SHA256Update(&state->sha2, data, length); break;
    case DIGEST_SHA512: SHA512Update(&state->sha2, data, length); break;
    default: break;
    }
}

char *digest_finish(digest_state *state)
{
    switch (settings.digest) {
    case DIGEST_MD5: return MD5End(&state->md5, nullptr);
    case DIGEST_RMD160: return RMD160End(&state->rmd160, nullptr);
    case DIGEST_SHA1: return SHA1End(&state->sha1, nullptr);
    case DIGEST_SHA256: return SHA256End(&state->sha2, nullptr);
    case DIGEST_SHA512: return SHA512End(&state->sha2, nullptr);
    default: return nullptr;
    }
}

char *file_digest_hex(const char *path)
{
    switch (settings.digest) {
    case DIGEST_MD5: return MD5File(path, nullptr);
    case DIGEST_RMD160: return RMD160File(path, nullptr);
    case DIGEST_SHA1: return SHA1File(path, nullptr);
    case DIGEST_SHA256: return SHA256File(path, nullptr);
    case DIGEST_SHA512: return SHA512File(path, nullptr);
    default: return nullptr;
    }
}
