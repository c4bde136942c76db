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
 *
 * Defaults: 1000000 steps, 10 seconds. Failed steps are counted, not fatal. Prints "STEPS
 * REPLACED" at the end (the renames that succeeded); exits 0, or 64 on a usage error. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
            "       swap_temporary [-n steps] [-t seconds] supply DIR STOCK\n");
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
        if (depth == 0 && entry->d_type == DT_DIR)
            sweep(name, 1);
        else
            replace(name);
    }
    closedir(handle);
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
    if (strcmp(mode, "link") != 0 && strcmp(mode, "supply") != 0)
        return usage();
    if (snprintf(side, sizeof side, "%s/.swap", dir) >= (int)sizeof side)
        return usage();
    double end = now() + seconds;
    long done = 0;
    for (; done < steps; ++done) {
        if ((done & 15) == 0 && now() >= end)
            break;
        sweep(dir, 0);
    }
    unlink(side);
    printf("%ld %ld\n", done, replaced);
    return 0;
}
