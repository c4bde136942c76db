#include "daemon/output_file.h"

#include "platform/append_file.h"

int open_output_file(const char *path)
{
    // Append-only and never truncated: earlier output stays; the command never inherits it. A
    // terminal or a reader's FIFO takes the lines as a file does.
    return open_for_appending(path, 0600, append_kinds::regular_devices_or_fifos);
}
