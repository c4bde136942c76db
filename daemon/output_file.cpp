#include "daemon/output_file.h"

#include <fcntl.h>

int open_output_file(const char *path)
{
    // Append-only and never truncated: earlier output stays; the command never inherits it.
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}
