// The floor of installing small files in one process: per file, only what the contract asks, read
// as the installer reads. Open the source, fstat it, fstatat the target without following, read
// it whole (one pread asking one byte past its size), create INS@XXXXXX exclusively in the
// target directory, write, fchmod, renameat over the target.
// Usage: install_floor WAY MODE DIR SOURCE...   (MODE octal, as -m takes it)
//   full      every step above
//   bare      without the two examinations (fstat, fstatat)
//   statx     every step, plus one fstat of the filled temporary, as the installer makes to compare
//             owner and mode with what it is to set
//   named     the installer's own calls: as statx, but the source is examined by its name before
//             it is opened (so that no other kind of file is ever opened) instead of by fstat
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

enum { BLOCK = 128 * 1024 };
static unsigned char buffer[BLOCK];
static uint64_t state;

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

// INS@ and six random letters or digits, created exclusively; a name taken is tried again.
static int create_temporary(int dir, char *name)
{
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        memcpy(name, "INS@", 4);
        for (int i = 0; i < 6; i++) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            name[4 + i] = letters[(state >> 33) % 62];
        }
        name[10] = '\0';
        int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

int main(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    const char *way = argv[1];
    int examine = strcmp(way, "bare") != 0;
    int by_name = strcmp(way, "named") == 0;
    int extra_status = by_name || strcmp(way, "statx") == 0;
    mode_t mode = (mode_t)strtoul(argv[2], NULL, 8);
    int dir = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        fail(argv[3]);
    if (getrandom(&state, sizeof state, 0) != sizeof state)
        fail("getrandom");
    for (int i = 4; i < argc; i++) {
        const char *source = argv[i];
        const char *base = strrchr(source, '/') ? strrchr(source, '/') + 1 : source;
        struct stat st, target;
        off_t size = BLOCK - 1;
        if (by_name) {
            if (stat(source, &st) != 0)
                fail(source);
            size = st.st_size;
        }
        int in = open(source, O_RDONLY | O_CLOEXEC);
        if (in < 0)
            fail(source);
        if (examine) {
            if (!by_name && fstat(in, &st) != 0)
                fail("fstat");
            size = st.st_size;
            if (fstatat(dir, base, &target, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
                fail("fstatat");
        }
        size_t asked = size < BLOCK ? (size_t)size + 1 : BLOCK;
        ssize_t got = pread(in, buffer, asked, 0);
        if (got < 0)
            fail("pread");
        char name[16];
        int out = create_temporary(dir, name);
        if (out < 0)
            fail("openat");
        if (pwrite(out, buffer, (size_t)got, 0) != got)
            fail("pwrite");
        if (extra_status && fstat(out, &st) != 0)
            fail("fstat");
        if (fchmod(out, mode) != 0)
            fail("fchmod");
        if (renameat(dir, name, dir, base) != 0)
            fail("renameat");
        close(out);
        close(in);
    }
    return 0;
}
