/* The floor of the relay's contract: read standard input (a pipe) into a 4096-byte buffer, one
 * read of at most the room left after an unfinished line (4095 bytes of data at most), one write
 * per complete line, newline included, to FILE opened for appending; a buffer that fills without
 * a newline goes out as one 4095-byte piece, and an unfinished last line at the end of input as
 * it is. Nothing else: no event queue, no signals, no system log.
 * Usage: daemon_relay_floor FILE < pipe */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { SIZE = 4096 };

static void out(int fd, const char *piece, size_t len)
{
    if (write(fd, piece, len) < 0)
        _exit(1);
}

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 64;
    int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd == -1)
        return 1;
    static char buffer[SIZE];
    size_t held = 0;
    for (;;) {
        ssize_t n = read(0, buffer + held, SIZE - 1 - held);
        if (n <= 0)
            break;
        size_t end = held + (size_t)n, start = 0;
        char *newline;
        while ((newline = memchr(buffer + start, '\n', end - start)) != NULL) {
            size_t len = (size_t)(newline - (buffer + start)) + 1;
            out(fd, buffer + start, len);
            start += len;
        }
        held = end - start;
        memmove(buffer, buffer + start, held);
        if (held == SIZE - 1) {
            out(fd, buffer, held);
            held = 0;
        }
    }
    if (held > 0)
        out(fd, buffer, held);
    return 0;
}
