// Content digests for the metadata log.
#pragma once

#include "install/byte_sink.h"

#include <cstddef>
#include <nettle/md5.h>
#include <nettle/ripemd160.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

// Running state of one digest of settings.digest's kind: lives on its user's stack for one
// comparison or copy, begun, fed and finished once, in that order.
union digest_state {
    md5_ctx md5;
    ripemd160_ctx rmd160;
    sha1_ctx sha1;
    sha256_ctx sha256;
    sha512_ctx sha512;
};

// Loads the digest library, once per process; ends the process with 71 and the loader's report
// when it cannot be loaded. The command line calls it as soon as a digest is to be computed, so
// that a missing library stops the run before anything is installed.
void load_digest_library();
// Starts a digest of the current kind, loading the library on first use; does nothing for no
// digest.
void digest_begin(digest_state *state);
// Adds length bytes at data to the running digest; does nothing for no digest.
void digest_feed(digest_state *state, const unsigned char *data, size_t length);
// A sink that feeds state's running digest; one without a function when no digest is computed.
byte_sink digest_sink(digest_state *state);
// Ends the computation; returns newly allocated lower-case hexadecimal text, or null for no digest
// (or when the text cannot be allocated).
char *digest_finish(digest_state *state);
// The digest of the whole regular file open as fd, read from offset 0 to the size it has when
// the call begins, whatever its position, which stays as it was, as newly allocated text; null
// for no digest, for a descriptor of another type or that cannot be read by offset (or fails to
// read, or ends before that size), and when memory runs short.
char *fd_digest_hex(int fd);
// The same digest of the named file, opened for reading with every link followed; null as above
// and for a file that cannot be opened.
char *file_digest_hex(const char *path);
