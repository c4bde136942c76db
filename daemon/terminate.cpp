#include "daemon/terminate.h"

#include "daemon/output_destinations.h"
#include "daemon/startup_report.h"
#include "daemon/system_log.h"
#include "platform/err.h"
#include "platform/invariant.h"
#include "platform/pidfile.h"

#include <cstdarg>
#include <cstdlib>
#include <unistd.h>

namespace {

[[noreturn]] void release_and_exit(supervisor_state *state, int status)
{
    // Without the one state record nothing can be released safely.
    INVARIANT(state != nullptr);
    // Nothing waits for a reader at the end: what has no room now is dropped, and counted.
    drop_instead_of_waiting(state);
    finish_output_file(state);
    report_dropped_output();
    release_fd(&state->event_queue);
    release_fd(&state->output_file_fd);
    release_fd(&state->pipe_fd[0]);
    release_fd(&state->pipe_fd[1]);
    close_system_log(state);
    pidfile_remove(state->child_pidfile_handle);
    pidfile_remove(state->supervisor_pidfile_handle);
    // Last: a caller waiting for a start-up report returns once this closes.
    release_fd(&state->startup_status_fd);
    exit(status);
}

// Reports the failure where the one who needs it looks: the caller that still waits for the
// start-up report, or standard error once it has returned.
void report_failure(supervisor_state *state, int status, bool with_code, const char *format,
                    va_list args)
{
    int fd = report_startup_failure(state, status) ? state->startup_status_fd : STDERR_FILENO;
    if (with_code)
        vwarn_to(fd, format, args);
    else
        vwarnx_to(fd, format, args);
}

} // namespace

void daemon_terminate(supervisor_state *state)
{
    // Every end of the supervisor, an orderly stop included, reports status 1.
    release_and_exit(state, 1);
}

void daemon_fail(supervisor_state *state, int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_failure(state, status, true, format, args);
    va_end(args);
    release_and_exit(state, status);
}

void daemon_failx(supervisor_state *state, int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_failure(state, status, false, format, args);
    va_end(args);
    release_and_exit(state, status);
}
