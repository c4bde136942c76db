/* The attacker's half of the test on a kept target: maps FILE shared and writable, says so by
 * creating READY, waits until GO exists (at most SECONDS), then writes TEXT at the start of the
 * mapping and flushes it. A file that changed owner and mode in place while mapped would get TEXT;
 * a name that a new file took keeps the new file's contents.
 *
 *   map_write [-t SECONDS] FILE READY GO TEXT
 *
 * Exits 0 after writing, 1 when FILE cannot be mapped or GO never came, 64 on a usage error. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    double seconds = 10;
    int option;
    while ((option = getopt(argc, argv, "t:")) != -1) {
        if (option == 't')
            seconds = strtod(optarg, NULL);
        else
            return 64;
    }
    if (argc - optind != 4)
        return 64;
    const char *file = argv[optind], *ready = argv[optind + 1], *go = argv[optind + 2],
               *text = argv[optind + 3];
    int fd = open(file, O_RDWR);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_size < (off_t)strlen(text))
        return 1;
    char *map = mmap(NULL, (size_t)status.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return 1;
    close(fd);
    close(open(ready, O_WRONLY | O_CREAT, 0644));
    struct timespec pause = {0, 10 * 1000 * 1000};
    for (double waited = 0; access(go, F_OK) != 0; waited += 0.01) {
        if (waited >= seconds)
            return 1;
        nanosleep(&pause, NULL);
    }
    memcpy(map, text, strlen(text));
    msync(map, (size_t)status.st_size, MS_SYNC);
    return 0;
}
