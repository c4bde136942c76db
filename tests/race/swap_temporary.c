/* The attacker's half of the race tests on the installer's temporaries: keeps replacing every
 * entry of a directory whose name begins with "INS@" while the installer works on it, bounded by a
 * number of steps and by seconds.
 *
 *   swap_temporary [-n STEPS] [-t SECONDS] link DIR TEXT
 *       Renames a fresh symbolic link with TEXT (made as DIR/.swap) over each such entry, and over
 *       every name inside one that is a directory, so that the strip program opening the name
 *       would reach TEXT.
 *   swap_temporary [-n STEPS] [-t SECONDS] supply DIR STOCK
 *       Renames the next file of the directory STOCK (files another account left there) over each
 *       such entry, and over every name inside one that is a directory, so that the file taken
 *       back after stripping would be that one.
 *   swap_temporary [-n STEPS] [-t SECONDS] exchange DIR OTHER
 *       Exchanges each such directory (a private directory of a strip) with DIR/OTHER in one
 *       step as soon as it is made (woken by inotify), so that the installer opening it by name
 *       would reach OTHER's directory instead.
 *
 * Defaults: 1000000 steps, 10 seconds. Failed steps are counted, not fatal. Prints "STEPS
 * REPLACED" at the end (the renames that succeeded); exits 0, or 64 on a usage error. */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int usage(void)
{
    fprintf(stderr,
            "usage: swap_temporary [-n steps] [-t seconds] link DIR TEXT\n"
            "       swap_temporary [-n steps] [-t seconds] supply DIR STOCK\n"
            "       swap_temporary [-n steps] [-t seconds] exchange DIR OTHER\n");
    return 64;
}

static const char *mode;
static const char *argument;
static char side[4096];
static long replaced;

/* The next file of the stock, as a path, or NULL when none is left. */
static const char *next_stock(void)
{
    static char path[4096];
    DIR *stock = opendir(argument);
    if (stock == NULL)
        return NULL;
    const struct dirent *entry;
    const char *found = NULL;
    while ((entry = readdir(stock)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        snprintf(path, sizeof path, "%s/%s", argument, entry->d_name);
        found = path;
        break;
    }
    closedir(stock);
    return found;
}

static void replace(const char *name)
{
    if (strcmp(mode, "exchange") == 0) {
        if (renameat2(AT_FDCWD, name, AT_FDCWD, side, RENAME_EXCHANGE) == 0)
            ++replaced;
        return;
    }
    if (strcmp(mode, "link") == 0) {
        unlink(side);
        if (symlink(argument, side) == 0 && rename(side, name) == 0)
            ++replaced;
        return;
    }
    const char *file = next_stock();
    if (file != NULL && rename(file, name) == 0)
        ++replaced;
}

/* Replaces the temporaries in dir, and the names inside the directories among them. */
static void sweep(const char *dir, int depth)
{
    DIR *handle = opendir(dir);
    if (handle == NULL)
        return;
    const struct dirent *entry;
    while ((entry = readdir(handle)) != NULL) {
        if (entry->d_name[0] == '.' || (depth == 0 && strncmp(entry->d_name, "INS@", 4) != 0))
            continue;
        char name[4096];
        snprintf(name, sizeof name, "%s/%s", dir, entry->d_name);
        if (depth == 0 && entry->d_type == DT_DIR && strcmp(mode, "exchange") == 0)
            replace(name);
        else if (depth == 0 && entry->d_type == DT_DIR)
            sweep(name, 1);
        else
            replace(name);
    }
    closedir(handle);
}

/* Exchanges each directory made in dir under a name beginning with "INS@" with the other name as
 * soon as inotify reports it, until the steps or the seconds run out; returns the steps done. */
static long exchange_on_creation(const char *dir, long steps, double end)
{
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir, IN_CREATE) < 0)
        return 0;
    long done = 0;
    while (done < steps && now() < end) {
        struct pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char events[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
        ssize_t length = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length;) {
            const struct inotify_event *event = (const struct inotify_event *)(events + at);
            at += (ssize_t)(sizeof *event + event->len);
            if ((event->mask & IN_ISDIR) == 0 || strncmp(event->name, "INS@", 4) != 0)
                continue;
            char name[4096];
            snprintf(name, sizeof name, "%s/%s", dir, event->name);
            replace(name);
            ++done;
        }
    }
    close(watch);
    return done;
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
    mode = argv[optind];
    const char *dir = argv[optind + 1];
    argument = argv[optind + 2];
    if (strcmp(mode, "link") != 0 && strcmp(mode, "supply") != 0 && strcmp(mode, "exchange") != 0)
        return usage();
    /* The other name of an exchange; otherwise the side name of a link. */
    const char *side_name = strcmp(mode, "exchange") == 0 ? argument : ".swap";
    if (snprintf(side, sizeof side, "%s/%s", dir, side_name) >= (int)sizeof side)
        return usage();
    double end = now() + seconds;
    long done = 0;
    if (strcmp(mode, "exchange") == 0)
        done = exchange_on_creation(dir, steps, end);
    for (; done < steps; ++done) {
        if ((done & 15) == 0 && now() >= end)
            break;
        sweep(dir, 0);
    }
    if (strcmp(mode, "link") == 0)
        unlink(side);
    printf("%ld %ld\n", done, replaced);
    return 0;
}
