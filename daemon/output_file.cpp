#include "daemon/output_file.h"

#include "platform/append_file.h"

#include <err.h>

int open_output_file(const char *path)
{
    // Append-only and never truncated: earlier output stays; the command never inherits it. A
    // terminal or a reader's FIFO takes the lines as a file does.
    return open_for_appending(path, 0600, append_kinds::regular_devices_or_fifos);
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
    release_fd(&state->output_file_fd);
    state->output_file_fd = fd;
}
