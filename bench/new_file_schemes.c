// The floor of each way to put a new file of 1 KiB under its name, 10,000 times into one empty
// directory, without any program around it: created under its own name (as cp does), created
// under a unique temporary name and renamed (as install does), and created without a name and
// linked (O_TMPFILE). What install spends per file beyond the second is its own; the gap between
// the first two is the price of a name that never shows a partial file.
// Usage: new_file_schemes DIR SCHEME (name, rename, anonymous); prints microseconds per file.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        fail(argv[1]);
    const char *scheme = argv[2];
    enum { FILES = 10000 };
    char data[1024];
    memset(data, 'x', sizeof data);
    double start = now();
    for (int i = 0; i < FILES; i++) {
        char name[32], temp[32];
        snprintf(name, sizeof name, "f%d", i);
        snprintf(temp, sizeof temp, "INS@%06x", (unsigned)random() & 0xffffff);
        int fd;
        if (strcmp(scheme, "name") == 0) {
            fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, data, sizeof data) != sizeof data)
                fail(name);
        } else if (strcmp(scheme, "rename") == 0) {
            fd = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, data, sizeof data) != sizeof data || fchmod(fd, 0644) != 0 ||
                renameat(dir, temp, dir, name) != 0)
                fail(temp);
        } else if (strcmp(scheme, "anonymous") == 0) {
            fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, data, sizeof data) != sizeof data || fchmod(fd, 0644) != 0 ||
                linkat(fd, "", dir, name, AT_EMPTY_PATH) != 0)
                fail(name);
        } else {
            return 2;
        }
        close(fd);
    }
    printf("%.1f\n", (now() - start) / FILES * 1e6);
    return 0;
}
