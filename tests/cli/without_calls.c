/* A helper of the command-line tests: runs a command as it runs on a kernel without some newer
 * system calls, or under a container's system call filter that does not know them.
 *
 *   without_calls ERROR NAME[,NAME...] COMMAND [ARG...]
 *
 * Each named call (openat2, fchmodat2) fails in COMMAND and everything it starts with errno
 * ERROR, given as ENOSYS or EPERM. Exits 64 on a usage error, 71 when the filter cannot be set,
 * else becomes COMMAND. */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

enum { MOST_CALLS = 8 };

static long call_number(const char *name)
{
    if (strcmp(name, "openat2") == 0)
        return 437;
    if (strcmp(name, "fchmodat2") == 0)
        return 452;
    return -1;
}

int main(int argc, char *argv[])
{
    if (argc < 4)
        return 64;
    int error = strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : strcmp(argv[1], "EPERM") == 0 ? EPERM : 0;
    if (error == 0)
        return 64;
    struct sock_filter filter[2 + 2 * MOST_CALLS];
    size_t n = 0;
    filter[n++] =
        (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    char names[256];
    snprintf(names, sizeof names, "%s", argv[2]);
    for (char *name = strtok(names, ","); name != NULL; name = strtok(NULL, ",")) {
        long number = call_number(name);
        if (number < 0 || n + 3 > sizeof filter / sizeof filter[0])
            return 64;
        filter[n++] =
            (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)number, 0, 1);
        filter[n++] =
            (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned)error);
    }
    filter[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog program = {(unsigned short)n, filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("without_calls: seccomp");
        return 71;
    }
    execvp(argv[3], argv + 3);
    perror(argv[3]);
    return 127;
}
