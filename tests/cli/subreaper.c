/* Test helper: runs a command as a child subreaper, so that a program that detaches (and is
 * therefore no longer its caller's child) is still reaped here; writes "PID STATUS" for every
 * descendant that ends (STATUS is the exit status, or 128 + the signal) to STATUS_FILE, and ends
 * when none is left.  Usage: subreaper STATUS_FILE COMMAND [ARG...] */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: subreaper STATUS_FILE COMMAND [ARG...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("prctl");
        return 2;
    }
    FILE *out = fopen(argv[1], "a");
    if (out == NULL) {
        perror(argv[1]);
        return 2;
    }
    setvbuf(out, NULL, _IOLBF, 0);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    for (;;) {
        int status;
        pid_t r = waitpid(-1, &status, 0);
        if (r == -1) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        fprintf(out, "%d %d\n", (int)r,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}
