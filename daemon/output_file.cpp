#include "daemon/output_file.h"

#include "platform/trusted_path.h"

#include <fcntl.h>

int open_output_file(const char *path)
{
    // Append-only and never truncated: earlier output stays; the command never inherits it. A
    // link on the way leads only where its owner may lead a root-run supervisor's output.
    return trusted_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}
