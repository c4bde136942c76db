#include "daemon/eventloop.h"

#include "daemon/child_launch.h"
#include "daemon/output_destinations.h"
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
    if (!state->pipe_paused)
        event_queue_remove_read(state->event_queue, state->pipe_fd[0]);
    state->pipe_paused = false;
    release_fd(&state->pipe_fd[0]);
}

// The write entries leave the queue before any of their descriptors can be closed or replaced.
void unwatch_room(supervisor_state *state)
{
    for (int &fd : state->watched_for_room) {
        if (fd != -1)
            event_queue_remove_write(state->event_queue, fd);
        fd = -1;
    }
}

// Watches the room of the destinations that wait for it; false when it cannot be watched, after
// what they owed was dropped with a warning.
bool watch_room(supervisor_state *state)
{
    int fds[2];
    output_room_fds(state, fds);
    for (int i = 0; i < 2; i++) {
        if (fds[i] == -1)
            continue;
        if (event_queue_add_write(state->event_queue, fds[i]) == -1) {
            give_up_waiting();
            unwatch_room(state);
            return false;
        }
        state->watched_for_room[i] = fds[i];
    }
    return true;
}

void pause_pipe(supervisor_state *state)
{
    if (!state->pipe_paused && state->pipe_fd[0] != -1)
        event_queue_remove_read(state->event_queue, state->pipe_fd[0]);
    state->pipe_paused = true;
}

void resume_pipe(supervisor_state *state)
{
    if (state->pipe_paused && state->pipe_fd[0] != -1 &&
        event_queue_add_read(state->event_queue, state->pipe_fd[0]) == -1)
        daemon_fail(state, 1, "failed to register kevent");
    state->pipe_paused = false;
}

// An end that cannot wait for the pipe's end of file: a descendant of the child may hold it open
// for as long as it likes, and a reader of the output may take nothing more. What the pipe holds
// now is relayed as far as the destinations take it at once, then the supervisor ends.
[[noreturn]] void stop_now(supervisor_state *state)
{
    state->restart_enabled = false;
    drop_instead_of_waiting(state);
    unwatch_room(state);
    if (state->pipe_fd[0] != -1)
        relay_waiting_output(state->pipe_fd[0], state);
    daemon_terminate(state);
}

// The run is over: the child is gone and its output relayed, or no child could be made. Without
// restart the supervisor ends; with it, the child pid file is emptied (after a child that ran) and
// the restart delay begins.
void end_run(supervisor_state *state, bool child_ran)
{
    INVARIANT(state->pipe_fd[0] == -1 && state->pipe_fd[1] == -1);
    if (!state->restart_enabled)
        daemon_terminate(state);
    if (child_ran && state->child_pidfile_handle != nullptr)
        pidfile_truncate(state->child_pidfile_handle);
    if (event_queue_add_timer(state->event_queue, state->restart_delay_secs) == -1)
        daemon_fail(state, 1, "failed to register timer");
    state->phase = PHASE_WAITING;
}

// The pipe of one run, its read end in the queue. That end never blocks: a report may stand for
// bytes an earlier read took, and the drain after the child's end waits in the queue, not in a
// read, so signals still act.
void make_output_pipe(supervisor_state *state)
{
    if (pipe(state->pipe_fd) != 0)
        daemon_fail(state, 1, "pipe");
    if (fcntl(state->pipe_fd[0], F_SETFL, O_NONBLOCK) == -1)
        daemon_fail(state, 1, "pipe");
    if (event_queue_add_read(state->event_queue, state->pipe_fd[0]) == -1)
        daemon_fail(state, 1, "failed to register kevent");
}

// The first child is part of the start: its caller learns that it could not be made. A later
// failed fork is a warning, and the run counts as over.
void fork_failed(supervisor_state *state)
{
    if (state->startup_status_fd >= 0)
        daemon_fail(state, 1, "fork");
    warn("fork");
    close_read_end(state);
    release_fd(&state->pipe_fd[1]);
    end_run(state, false);
}

// In the supervisor, once the child is made: only the child writes into the pipe, the child pid
// file names it, the start is reported done, and the title shows the child's pid.
void child_started(supervisor_state *state)
{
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
}

// A run begins: the pipe, then the child.
void start_run(supervisor_state *state)
{
    state->phase = PHASE_SUPERVISING;
    make_output_pipe(state);
    // Every descriptor is made: without a child pid file to fill, the caller need not wait for
    // the fork, whose failure is then a warning like that of any later one.
    if (state->child_pidfile_handle == nullptr)
        report_startup_done(state);
    // Without the privilege to lower it, the adjustment stays as it was; nothing to report.
    oom_protect_self();
    state->child_pid = fork();
    if (state->child_pid == -1)
        fork_failed(state);
    else if (state->child_pid == 0)
        attach_child_output(state);
    else
        child_started(state);
}

// The next event of the queue; interruptions and wake-ups that carry none are waited through. A
// failed wait ends the supervisor: "kevent" in the restart delay, "kevent wait" in a run.
queue_event next_event(supervisor_state *state)
{
    for (;;) {
        queue_event event;
        int n = event_queue_wait(state->event_queue, &event);
        if (n > 0)
            return event;
        if (n == -1 && errno != EINTR)
            daemon_fail(state, 1, "%s", state->phase == PHASE_WAITING ? "kevent" : "kevent wait");
    }
}

// The run is over once the child is gone, its pipe at its end and every piece of it delivered.
void end_run_when_delivered(supervisor_state *state)
{
    if (state->pipe_fd[0] == -1 && state->phase == PHASE_CHILD_GONE &&
        !output_waits_for_room(state))
        end_run(state, true);
}

// After anything that may start or end a wait for room: while a destination waits, the queue
// watches its room instead of the pipe; once none does, the lines held from before the wait go
// on, the pipe is read again, and a run whose output was all that kept it going ends.
void settle_output(supervisor_state *state)
{
    unwatch_room(state);
    for (;;) {
        relay_held_lines(state);
        if (!output_waits_for_room(state))
            break;
        pause_pipe(state);
        if (watch_room(state))
            return;
    }
    resume_pipe(state);
    end_run_when_delivered(state);
}

// The end of the pipe's output, or a failed read: the read end goes. While the child runs or
// stops, the run goes on until it ends; in the drain the run is over once its output is out.
void on_end_of_output(supervisor_state *state)
{
    close_read_end(state);
    end_run_when_delivered(state);
}

// Output in the pipe, in every phase of a run (the read end is watched from the start of the run
// to the pipe's end of file, but for the waits for room): a bounded burst of reads, after which
// signals and the timer have their turn.
void on_output(supervisor_state *state, int fd)
{
    INVARIANT(fd == state->pipe_fd[0]);
    if (!relay_burst(fd, state))
        on_end_of_output(state);
    if (output_waits_for_room(state))
        settle_output(state);
}

// Room in a destination that waited for it (or its reader gone): what it owes goes first.
void on_room(supervisor_state *state)
{
    write_owed_output(state);
    settle_output(state);
}

// SIGCHLD. Running: the child's end starts the drain, which a pipe already at its end of file
// skips. Stopping: the supervisor ends once the child has, without waiting for descendants. In
// the drain only other children are reaped; in the restart delay nothing is left to reap.
void on_child_signal(supervisor_state *state)
{
    if (state->phase == PHASE_WAITING || !child_has_exited(state))
        return;
    switch (state->phase) {
    case PHASE_SUPERVISING:
        state->child_pid = -1;
        state->phase = PHASE_CHILD_GONE;
        end_run_when_delivered(state);
        break;
    case PHASE_STOPPING:
        state->child_pid = -1;
        stop_now(state);
    case PHASE_CHILD_GONE:
        break;
    }
}

// SIGTERM. Running: restart goes off and the child is told to stop; from now on what the
// destinations have no room for is dropped, so that the child's last output never holds the stop.
// Stopping: a second SIGTERM changes nothing. In the drain and in the restart delay there is no
// child left to wait for: the supervisor ends.
void on_terminate(supervisor_state *state)
{
    switch (state->phase) {
    case PHASE_SUPERVISING:
        state->restart_enabled = false;
        state->phase = PHASE_STOPPING;
        if (state->child_pid >= 1)
            kill(state->child_pid, SIGTERM);
        drop_instead_of_waiting(state);
        settle_output(state);
        break;
    case PHASE_STOPPING:
        break;
    case PHASE_CHILD_GONE:
    case PHASE_WAITING:
        stop_now(state);
    }
}

// SIGHUP, the same in every phase. A reopen ends the old file: what it still owes of a piece goes
// there first, or is dropped, and a wait for its room is over.
void on_hangup(supervisor_state *state)
{
    unwatch_room(state);
    reopen_output_file(state);
    settle_output(state);
}

// The restart timer, armed only for the restart delay: the next run begins.
void on_timer(supervisor_state *state)
{
    INVARIANT(state->phase == PHASE_WAITING && state->restart_enabled);
    start_run(state);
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
    start_run(state);
    for (;;) {
        queue_event event = next_event(state);
        if ((event.flags & EV_ERROR) != 0)
            daemon_failx(state, 1, "Event error: %s", strerror(static_cast<int>(event.data)));
        if (event.filter == EVFILT_READ)
            on_output(state, event.ident);
        else if (event.filter == EVFILT_WRITE)
            on_room(state);
        else if (event.filter == EVFILT_TIMER)
            on_timer(state);
        else if (event.ident == SIGCHLD)
            on_child_signal(state);
        else if (event.ident == SIGTERM)
            on_terminate(state);
        else if (event.ident == SIGHUP)
            on_hangup(state);
    }
}

bool child_has_exited(supervisor_state *state)
{
    // One SIGCHLD may stand for several changes; each is collected here.
    for (;;) {
        int status;
        pid_t r = waitpid(-1, &status, WNOHANG);
        if (r == -1 && errno == EINTR)
            continue;
        // Once the current child is reaped, a late SIGCHLD may find no child at all: nothing to
        // report.
        if (r == -1 && errno == ECHILD && state->child_pid == -1)
            return false;
        if (r == -1) {
            warn("waitpid");
            return false;
        }
        if (r == 0)
            return false;
        if (r == state->child_pid && (WIFEXITED(status) || WIFSIGNALED(status)))
            return true;
    }
}

void pidfile_truncate(pidfh *handle)
{
    int fd = pidfile_fileno(handle);
    INVARIANT(fd >= 0);
    if (ftruncate(fd, 0) == 0)
        lseek(fd, 0, SEEK_SET);
}
