// The floor of appending to a shared metadata log: LINES lines, each one write of a whole line
// under the whole-file fcntl write lock, and nothing else. Run many at once on one log to see what
// the lock alone costs its writers.
// Usage: install_log_floor LOG LINES PREFIX   (each line: PREFIX, a number, the rest of a line as
// long as the installer's for a small file)
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int lock(int fd, short type)
{
    struct flock l = {.l_type = type, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0};
    while (fcntl(fd, F_SETLKW, &l) == -1)
        if (errno != EINTR)
            return -1;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    int lines = atoi(argv[2]);
    for (int i = 0; i < lines; i++) {
        char line[256];
        int n = snprintf(line, sizeof line, "./%s/f%d type=file mode=0644 size=1024\n", argv[3], i);
        if (lock(fd, F_WRLCK) != 0 || write(fd, line, (size_t)n) != n || lock(fd, F_UNLCK) != 0) {
            perror(argv[1]);
            return 1;
        }
    }
    return 0;
}
