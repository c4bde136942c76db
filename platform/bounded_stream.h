// A read-only stream over the first bytes of an open file: for files read line by line that
// another account may own, and so may grow, or swap for a larger file, while they are read.
#pragma once

#include <cstdio>
#include <sys/types.h>

// What a bounded stream reads: kept by the caller for as long as the stream is open, and filled
// by open_bounded_stream.
struct bounded_file {
    int fd;         // the file, owned by the stream once it is open
    off_t size;     // the stream ends here
    off_t position; // the next byte the stream reads
};

// Opens a stdio stream that reads the file open as fd from its start and ends after its first size
// bytes, whatever the file holds beyond them or comes to hold later, keeping its state in *file.
// Every read is a pread at the stream's own position, so the descriptor's offset is neither used
// nor moved; rewinding and seeking within those bytes work as on any stream. The stream owns fd
// from then on and closes it with fclose. Returns the stream, or null with errno set (fd is then
// still the caller's).
FILE *open_bounded_stream(bounded_file *file, int fd, off_t size);
