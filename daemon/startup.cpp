#include "daemon/startup.h"

#include "daemon/output_file.h"
#include "daemon/terminate.h"
#include "platform/keep_errno.h"
#include "platform/pidfile.h"

#include <cerrno>
#include <err.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr mode_t PIDFILE_MODE = 0600;

void take_child_pidfile(supervisor_state *state, pid_t *otherpid)
{
    state->child_pidfile_handle = pidfile_open(state->child_pidfile, PIDFILE_MODE, otherpid);
    if (state->child_pidfile_handle != nullptr)
        return;
    if (errno == EEXIST)
        errx(3, "process already running, pid: %d", *otherpid);
    err(2, "pidfile ``%s''", state->child_pidfile);
}

// A supervisor that cannot take its own pid file must not leave the child's behind.
void take_supervisor_pidfile(supervisor_state *state, pid_t *otherpid)
{
    state->supervisor_pidfile_handle =
        pidfile_open(state->supervisor_pidfile, PIDFILE_MODE, otherpid);
    if (state->supervisor_pidfile_handle != nullptr)
        return;
    keeping_errno([state] { pidfile_remove(state->child_pidfile_handle); });
    state->child_pidfile_handle = nullptr;
    if (errno == EEXIST)
        errx(3, "process already running, pid: %d", *otherpid);
    err(2, "ppidfile ``%s''", state->supervisor_pidfile);
}

} // namespace

void start_up(supervisor_state *state)
{
    if (state->output_file != nullptr) {
        state->output_file_fd = open_output_file(state->output_file);
        if (state->output_file_fd == -1)
            err(7, "open");
    }
    if (state->use_syslog)
        openlog(state->syslog_tag, LOG_PID | LOG_NDELAY, state->syslog_facility);
    pid_t otherpid = -1;
    if (state->child_pidfile != nullptr)
        take_child_pidfile(state, &otherpid);
    if (state->supervisor_pidfile != nullptr)
        take_supervisor_pidfile(state, &otherpid);
    if (daemon(state->stay_in_cwd, state->keep_std_fds) == -1) {
        warn("daemon");
        daemon_terminate(state);
    }
}
