#include "install/compare.h"

#include "install/copy.h"
#include "install/digest.h"
#include "install/settings.h"
#include "platform/err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// One allocation of a block for each file, made on the first comparison that reads and kept for
// the life of the process: -C over a tree compares thousands of files.
unsigned char *compare_buffers = nullptr;

void ensure_compare_buffers()
{
    if (compare_buffers != nullptr)
        return;
    compare_buffers = static_cast<unsigned char *>(malloc(2 * IO_BLOCK_SIZE));
    if (compare_buffers == nullptr)
        err(1, "Not enough memory");
}

// Zero when the first size bytes of a match b; digests every block read from a. No more than size
// bytes are read from either, so a file that another account keeps growing cannot keep the
// comparison reading; one that ends early differs.
int compare_blocks(int fd_a, int fd_b, off_t size, digest_state *state)
{
    unsigned char *block_a = compare_buffers;
    unsigned char *block_b = compare_buffers + IO_BLOCK_SIZE;
    for (off_t left = size; left > 0;) {
        size_t asked =
            left < static_cast<off_t>(IO_BLOCK_SIZE) ? static_cast<size_t>(left) : IO_BLOCK_SIZE;
        ssize_t count = read(fd_a, block_a, asked);
        if (count <= 0)
            return 1;
        left -= count;
        // The sizes were equal, so b is read only as far as a goes.
        int result = read(fd_b, block_b, static_cast<size_t>(count)) != count
                         ? 1
                         : memcmp(block_a, block_b, static_cast<size_t>(count));
        if (state != nullptr)
            digest_feed(state, block_a, static_cast<size_t>(count));
        if (result != 0)
            return result;
    }
    return 0;
}

} // namespace

bool may_keep_target(const struct stat *st)
{
    // Another name of the file would see its attributes change too.
    if (!S_ISREG(st->st_mode) || st->st_nlink != 1)
        return false;
    // A file that changes hands in place stays open, and mapped, wherever its old owner (or
    // anyone it let write it) holds it: the new owner's file would still be theirs to write.
    if (!settings.unprivileged &&
        ((settings.uid != static_cast<uid_t>(-1) && settings.uid != st->st_uid) ||
         (settings.gid != static_cast<gid_t>(-1) && settings.gid != st->st_gid)))
        return false;
    // The same holds for a file that becomes set-user-id or set-group-id in place.
    mode_t wanted = settings.unprivileged ? settings.mode & 0777 : settings.mode;
    if ((wanted & ~st->st_mode & (S_ISUID | S_ISGID)) != 0)
        return false;
    // And for a file that its group or others may write now but not once installed: whoever
    // opened it for writing before would go on writing into the installed file. An ACL's named
    // users and groups write through its mask, which is the mode's group bits, so the bits cover
    // every entry of one.
    return (st->st_mode & ~wanted & (S_IWGRP | S_IWOTH)) == 0;
}

int contents_differ(int fd_a, off_t size_a, int fd_b, off_t size_b, char **digest_text)
{
    if (size_a != size_b)
        return 1;
    if (size_a > COMPARE_LIMIT)
        return 1;

    digest_state state;
    bool digesting = digest_text != nullptr && settings.digest >= DIGEST_MD5 &&
                     settings.digest <= DIGEST_SHA512 && *digest_text == nullptr;
    if (digesting)
        digest_begin(&state);

    ensure_compare_buffers();
    lseek(fd_a, 0, SEEK_SET);
    lseek(fd_b, 0, SEEK_SET);
    int result = compare_blocks(fd_a, fd_b, size_a, digesting ? &state : nullptr);
    lseek(fd_a, 0, SEEK_SET);
    lseek(fd_b, 0, SEEK_SET);

    if (digesting) {
        // The digest of a partial read describes no file, so it is never handed out.
        char *text = digest_finish(&state);
        if (result == 0)
            *digest_text = text;
        else
            free(text);
    }
    return result;
}
