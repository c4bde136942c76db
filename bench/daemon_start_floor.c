/* The floor of a detached start that its caller can trust: fork; the child makes itself a
 * session leader, writes its pid file and reports one byte back over a pipe; the caller returns
 * once it has the byte. Nothing else: no option parsing, no lock, no event queue, no command.
 * Usage: daemon_start_floor PIDFILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 64;
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0)
        return 71;
    pid_t pid = fork();
    if (pid == -1)
        return 71;
    if (pid > 0) {
        char byte;
        close(status[1]);
        return read(status[0], &byte, 1) == 1 ? 0 : 1;
    }
    close(status[0]);
    setsid();
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1)
        return 1;
    char text[32];
    int len = snprintf(text, sizeof text, "%d\n", (int)getpid());
    if (write(fd, text, (size_t)len) != len)
        return 1;
    close(fd);
    (void)!write(status[1], "", 1);
    return 0;
}
