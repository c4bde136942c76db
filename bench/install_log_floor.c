// The floor of appending to a shared metadata log: LINES lines, each one write of a whole line
// under the whole-file fcntl write lock, and nothing else. Run many at once on one log to see what
// the lock alone costs its writers.
// Usage: install_log_floor WAY LOG LINES PREFIX   (each line: PREFIX, a number, the rest of a line
// as long as the installer's for a small file). WAY is how the lock is waited for: "wait" in the
// kernel's queue (F_SETLKW) at once, or "ask" 50 times without waiting (F_SETLK), giving way in
// between, before waiting in the queue, as the installer does.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int ask_first;

static int lock(int fd, short type)
{
    struct flock l = {.l_type = type, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0};
    for (int tries = 0; ask_first && type == F_WRLCK && tries < 50; tries++) {
        if (fcntl(fd, F_SETLK, &l) == 0)
            return 0;
        sched_yield();
    }
    while (fcntl(fd, F_SETLKW, &l) == -1)
        if (errno != EINTR)
            return -1;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    ask_first = strcmp(argv[1], "ask") == 0;
    ++argv;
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
