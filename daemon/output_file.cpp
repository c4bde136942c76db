#include "daemon/output_file.h"

#include "daemon/output_destinations.h"
#include "platform/append_file.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_output_file(const char *path)
{
    // Append-only and never truncated: earlier output stays; the command never inherits it. A
    // terminal or a reader's FIFO takes the lines as a file does.
    return open_for_appending(path, 0600, append_kinds::regular_devices_or_fifos);
}

bool ends_within_line(int fd, const char *path)
{
    struct stat written;
    if (fstat(fd, &written) != 0 || !S_ISREG(written.st_mode) || written.st_size == 0)
        return false;
    // The output descriptor stays write-only: a second one, read-only, of the same file. Opened
    // without waiting, as the name may have been changed to a FIFO meanwhile; then it is no longer
    // the same file and is left alone.
    unique_fd reader{trusted_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0)};
    struct stat read_side;
    if (!reader || fstat(reader.get(), &read_side) != 0 || read_side.st_dev != written.st_dev ||
        read_side.st_ino != written.st_ino || read_side.st_size == 0)
        return false;
    char last;
    ssize_t n;
    do
        n = pread(reader.get(), &last, 1, read_side.st_size - 1);
    while (n == -1 && errno == EINTR);
    return n == 1 && last != '\n';
}

bool start_output_file(supervisor_state *state)
{
    state->output_file_fd = open_output_file(state->output_file);
    if (state->output_file_fd == -1)
        return false;
    if (ends_within_line(state->output_file_fd, state->output_file))
        owe_line_end();
    return true;
}

void reopen_output_file(supervisor_state *state)
{
    if (!state->reopen_on_sighup || state->output_file_fd < 0)
        return;
    int fd = open_output_file(state->output_file);
    if (fd == -1) {
        // Losing the file for good would drop every later line; the old descriptor still works.
        warn("open %s", state->output_file);
        return;
    }
    // The old file ends the piece it owes, or is left with a line that the check below sees
    // unfinished when the same file was opened again.
    finish_output_file(state);
    release_fd(&state->output_file_fd);
    state->output_file_fd = fd;
    if (ends_within_line(fd, state->output_file))
        owe_line_end();
}
