// The cost of filling a new file from a source of one size, by the two ways the installer copies:
// copy_file_range (the kernel moves the bytes) and pread into a buffer of 128 KiB then pwrite.
// Each round creates a new file beside the source, fills it, closes and removes it; only the
// filling is timed. Usage: install_copy_crossover DIR SIZE ROUNDS; prints, for each way, the
// median microseconds per file of 7 runs of ROUNDS files, the ways alternating run by run.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { BLOCK = 128 * 1024, RUNS = 7 };
static unsigned char buffer[BLOCK];

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

// Fills out from in, size bytes, asking one byte more than is left as the installer does.
static void fill(int in, int out, off_t size, int kernel)
{
    off_t done = 0;
    for (;;) {
        size_t left = (size_t)(size - done);
        size_t most = kernel ? (size_t)1 << 30 : BLOCK;
        size_t asked = left < most ? left + 1 : most;
        ssize_t n;
        if (kernel) {
            loff_t a = done, b = done;
            n = copy_file_range(in, &a, out, &b, asked, 0);
        } else {
            n = pread(in, buffer, asked, done);
            if (n > 0 && pwrite(out, buffer, (size_t)n, done) != n)
                fail("pwrite");
        }
        if (n < 0)
            fail(kernel ? "copy_file_range" : "pread");
        done += n;
        if (n == 0 || (size_t)n < asked)
            return;
    }
}

static double run(int dir, int in, off_t size, int rounds, int kernel)
{
    double spent = 0;
    for (int i = 0; i < rounds; i++) {
        int out = openat(dir, "copy", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0)
            fail("openat");
        double start = now();
        fill(in, out, size, kernel);
        spent += now() - start;
        close(out);
        if (unlinkat(dir, "copy", 0) != 0)
            fail("unlinkat");
    }
    return spent / rounds * 1e6;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        fail(argv[1]);
    off_t size = atoll(argv[2]);
    int rounds = atoi(argv[3]);
    int in = openat(dir, "source", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0)
        fail("source");
    memset(buffer, 'x', sizeof buffer);
    for (off_t left = size; left > 0; left -= BLOCK)
        if (write(in, buffer, left < BLOCK ? (size_t)left : BLOCK) < 0)
            fail("write");
    double times[2][RUNS];
    for (int r = 0; r < RUNS; r++) {
        int first = r % 2;
        times[first][r] = run(dir, in, size, rounds, first);
        times[!first][r] = run(dir, in, size, rounds, !first);
    }
    for (int k = 0; k < 2; k++)
        qsort(times[k], RUNS, sizeof(double), by_value);
    printf("%10lld  read+write %8.2f us (%.2f-%.2f)  copy_file_range %8.2f us (%.2f-%.2f)\n",
           (long long)size, times[0][RUNS / 2], times[0][0], times[0][RUNS - 1], times[1][RUNS / 2],
           times[1][0], times[1][RUNS - 1]);
    unlinkat(dir, "source", 0);
    return 0;
}
