#include "daemon/eventloop.h"

#include "daemon/child_launch.h"
#include "daemon/output_file.h"
#include "daemon/output_relay.h"
#include "daemon/signal_policy.h"
#include "daemon/startup_report.h"
#include "daemon/terminate.h"
#include "platform/event_queue.h"
#include "platform/invariant.h"
#include "platform/keep_errno.h"
#include "platform/oom_protect.h"
#include "platform/pidfile.h"
#include "platform/proctitle.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The read entry leaves the queue before its descriptor is closed.
void close_read_end(supervisor_state *state)
{
    event_queue_remove_read(state->event_queue, state->pipe_fd[0]);
    release_fd(&state->pipe_fd[0]);
}

// A stop that cannot wait for the pipe's end of file: a descendant of the child may hold it open
// for as long as it likes. What the pipe holds now is relayed, then the supervisor ends.
[[noreturn]] void stop_without_drain(supervisor_state *state)
{
    state->restart_enabled = false;
    if (state->pipe_fd[0] != -1)
        relay_waiting_output(state->pipe_fd[0], state);
    daemon_terminate(state);
}

// One readiness report of the pipe: a bounded burst of reads, after which signals and the timer
// have their turn. At the end of file (or a failed read) the read end goes, which ends the drain
// once the child is gone too.
void on_output(supervisor_state *state, int fd)
{
    INVARIANT(fd == state->pipe_fd[0]);
    if (!relay_burst(fd, state))
        close_read_end(state);
}

// The next event of the queue; interruptions and wake-ups that carry none are waited through. A
// failure ends the supervisor with the message `failure`.
queue_event next_event(supervisor_state *state, const char *failure)
{
    for (;;) {
        queue_event event;
        int n = event_queue_wait(state->event_queue, &event);
        if (n > 0)
            return event;
        if (n == -1 && errno != EINTR)
            daemon_fail(state, 1, "%s", failure);
    }
}

// A reopen ends the old file: what it still owes of a piece goes there first, or is dropped.
void on_hangup(supervisor_state *state)
{
    if (state->reopen_on_sighup)
        finish_output_file(state);
    reopen_output_file(state);
}

void on_signal_in_run(supervisor_state *state, int signo)
{
    switch (signo) {
    case SIGHUP:
        on_hangup(state);
        break;
    case SIGTERM:
        // In the drain there is no child left to wait for.
        if (state->phase == PHASE_CHILD_GONE)
            stop_without_drain(state);
        // A second SIGTERM while the child is stopping changes nothing.
        if (state->phase != PHASE_SUPERVISING)
            break;
        state->restart_enabled = false;
        state->phase = PHASE_STOPPING;
        if (state->child_pid >= 1)
            kill(state->child_pid, SIGTERM);
        break;
    case SIGCHLD: {
        if (!child_has_exited(state))
            break;
        state->child_pid = -1;
        bool stop_asked = state->phase == PHASE_STOPPING;
        state->phase = PHASE_CHILD_GONE;
        // Asked to stop, the supervisor ends once the child has; it does not wait for the
        // descendants. Otherwise the queue keeps bringing what a descendant still holding the
        // pipe writes, until the pipe's end of file.
        if (stop_asked)
            stop_without_drain(state);
        break;
    }
    default:
        break;
    }
}

} // namespace

void supervise(supervisor_state *state)
{
    // Made here, by the process that waits on it, and all before the start-up report: a low
    // descriptor limit fails the start, not a supervisor that its caller believes running.
    state->event_queue = event_queue_create();
    if (state->event_queue == -1)
        daemon_fail(state, 1, "kqueue");
    if (add_supervisor_signal_entries(state->event_queue) == -1)
        daemon_fail(state, 1, "failed to register kevent");
    if (state->restart_enabled && event_queue_prepare_timer(state->event_queue) == -1)
        daemon_fail(state, 1, "failed to register timer");
    do {
        state->phase = PHASE_SUPERVISING;
        daemon_eventloop(state);
        daemon_sleep(state);
    } while (state->restart_enabled);
    daemon_terminate(state);
}

void daemon_eventloop(supervisor_state *state)
{
    if (pipe(state->pipe_fd) != 0)
        daemon_fail(state, 1, "pipe");
    // The supervisor's end never blocks: a report may stand for bytes an earlier read took, and
    // the drain after the child's end waits in the queue, not in a read, so signals still act.
    if (fcntl(state->pipe_fd[0], F_SETFL, O_NONBLOCK) == -1)
        daemon_fail(state, 1, "pipe");
    if (event_queue_add_read(state->event_queue, state->pipe_fd[0]) == -1)
        daemon_fail(state, 1, "failed to register kevent");
    // Every descriptor is made: without a child pid file to fill, the caller need not wait for
    // the fork, whose failure is then a warning like that of any later one.
    if (state->child_pidfile_handle == nullptr)
        report_startup_done(state);
    // Without the privilege to lower it, the adjustment stays as it was; nothing to report.
    oom_protect_self();
    state->child_pid = fork();
    // The first child is part of the start: its caller learns that it could not be made.
    if (state->child_pid == -1 && state->startup_status_fd >= 0)
        daemon_fail(state, 1, "fork");
    if (state->child_pid == -1) {
        warn("fork");
        close_read_end(state);
        release_fd(&state->pipe_fd[1]);
        state->phase = PHASE_CHILD_GONE;
        return;
    }
    if (state->child_pid == 0)
        attach_child_output(state);
    release_fd(&state->pipe_fd[1]);
    // The child writes its pid too, before its command starts; written here as well, the file
    // holds it by the time the caller of daemon returns.
    if (pidfile_write_pid(state->child_pidfile_handle, state->child_pid) == -1 &&
        state->startup_status_fd >= 0) {
        // A start that fails leaves nothing running: the child just made goes too.
        keeping_errno([state] { kill(state->child_pid, SIGTERM); });
        daemon_fail(state, 2, "pidfile ``%s''", state->child_pidfile);
    }
    report_startup_done(state);
    setproctitle("%s[%d]", state->title, static_cast<int>(state->child_pid));
    setbuf(stdout, nullptr);

    // The run lasts until the child is gone and the pipe's end of file has been read: the lines
    // of a descendant that still holds the pipe keep flowing, and the restart delay waits.
    while (state->phase != PHASE_CHILD_GONE || state->pipe_fd[0] != -1) {
        queue_event event = next_event(state, "kevent wait");
        if ((event.flags & EV_ERROR) != 0)
            daemon_failx(state, 1, "Event error: %s", strerror(static_cast<int>(event.data)));
        // Only the signal and read entries exist while a child runs or its pipe is drained.
        INVARIANT(event.filter == EVFILT_READ || event.filter == EVFILT_SIGNAL);
        if (event.filter == EVFILT_READ)
            on_output(state, event.ident);
        else
            on_signal_in_run(state, event.ident);
    }
    if (state->child_pidfile_handle != nullptr && state->restart_enabled)
        pidfile_truncate(state->child_pidfile_handle);
}

void daemon_sleep(supervisor_state *state)
{
    INVARIANT(state->pipe_fd[0] == -1 && state->pipe_fd[1] == -1);
    if (!state->restart_enabled)
        return;
    if (event_queue_add_timer(state->event_queue, state->restart_delay_secs) == -1)
        daemon_fail(state, 1, "failed to register timer");
    for (;;) {
        queue_event event = next_event(state, "kevent");
        INVARIANT(event.filter == EVFILT_TIMER || event.filter == EVFILT_SIGNAL);
        if (event.filter == EVFILT_TIMER) {
            INVARIANT(state->restart_enabled);
            return;
        }
        if (event.ident == SIGHUP) {
            on_hangup(state);
        } else if (event.ident == SIGTERM) {
            state->restart_enabled = false;
            daemon_terminate(state);
        }
        // A late SIGCHLD has nothing left to reap.
    }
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

bool child_has_exited(supervisor_state *state)
{
    // One SIGCHLD may stand for several changes; each is collected here.
    for (;;) {
        int status;
        pid_t r = waitpid(-1, &status, WNOHANG);
        if (r == state->child_pid && (WIFEXITED(status) || WIFSIGNALED(status)))
            return true;
        if (r == -1) {
            if (errno == EINTR)
                continue;
            warn("waitpid");
            return false;
        }
        if (r == 0)
            return false;
    }
}

void pidfile_truncate(pidfh *handle)
{
    int fd = pidfile_fileno(handle);
    INVARIANT(fd >= 0);
    if (ftruncate(fd, 0) == 0)
        lseek(fd, 0, SEEK_SET);
}
