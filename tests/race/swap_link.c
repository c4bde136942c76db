/* The attacker's half of the race tests: keeps changing what a name is while a program under
 * test works on it, bounded by a number of steps and by seconds.
 *
 *   swap_link [-n STEPS] [-t SECONDS] link NAME TEXT
 *       Keeps putting a fresh symbolic link with TEXT at NAME, made beside it as NAME.swap and
 *       renamed over it, so that NAME is a link again right after anyone else puts a file there.
 *   swap_link [-n STEPS] [-t SECONDS] exchange NAME OTHER
 *       Keeps exchanging NAME and OTHER in one step (a directory and a link to another one).
 *
 * Defaults: 1000000 steps, 10 seconds. Failed steps are counted, not fatal: the other side may
 * hold or remove a name for a moment. SIGTERM ends it early, after the step at hand. Prints
 * "STEPS FAILED" at the end; exits 0, or 64 on a usage error. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopped;

static void stop(int signal_number)
{
    (void)signal_number;
    stopped = 1;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int usage(void)
{
    fprintf(stderr,
            "usage: swap_link [-n steps] [-t seconds] link NAME TEXT\n"
            "       swap_link [-n steps] [-t seconds] exchange NAME OTHER\n");
    return 64;
}

static int put_link(const char *name, const char *text, const char *side)
{
    unlink(side);
    if (symlink(text, side) != 0)
        return -1;
    return rename(side, name);
}

int main(int argc, char **argv)
{
    long steps = 1000000;
    double seconds = 10;
    int option;
    while ((option = getopt(argc, argv, "n:t:")) != -1) {
        if (option == 'n')
            steps = strtol(optarg, NULL, 10);
        else if (option == 't')
            seconds = strtod(optarg, NULL);
        else
            return usage();
    }
    if (argc - optind != 3)
        return usage();
    const char *mode = argv[optind];
    const char *name = argv[optind + 1];
    const char *other = argv[optind + 2];
    int exchange = strcmp(mode, "exchange") == 0;
    if (!exchange && strcmp(mode, "link") != 0)
        return usage();

    char side[4096];
    if (snprintf(side, sizeof side, "%s.swap", name) >= (int)sizeof side)
        return usage();
    signal(SIGTERM, stop);
    double end = now() + seconds;
    long done = 0;
    long failed = 0;
    for (; done < steps && !stopped; ++done) {
        if ((done & 63) == 0 && now() >= end)
            break;
        int result = exchange ? renameat2(AT_FDCWD, name, AT_FDCWD, other, RENAME_EXCHANGE)
                              : put_link(name, other, side);
        if (result != 0)
            ++failed;
    }
    if (!exchange)
        unlink(side);
    printf("%ld %ld\n", done, failed);
    return 0;
}
