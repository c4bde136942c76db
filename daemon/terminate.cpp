#include "daemon/terminate.h"

#include "platform/invariant.h"
#include "platform/pidfile.h"

#include <cstdlib>
#include <syslog.h>
#include <unistd.h>

namespace {

void close_if_open(int fd)
{
    if (fd >= 0)
        close(fd);
}

} // namespace

void daemon_terminate(supervisor_state *state)
{
    // Without the one state record nothing can be released safely.
    INVARIANT(state != nullptr);
    close_if_open(state->event_queue);
    close_if_open(state->output_file_fd);
    close_if_open(state->pipe_fd[0]);
    close_if_open(state->pipe_fd[1]);
    if (state->use_syslog)
        closelog();
    pidfile_remove(state->child_pidfile_handle);
    pidfile_remove(state->supervisor_pidfile_handle);
    // Every end of the supervisor, an orderly stop included, reports status 1.
    exit(1);
}
