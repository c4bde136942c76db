#include "daemon/startup.h"

#include "daemon/output_file.h"
#include "daemon/signal_policy.h"
#include "daemon/startup_report.h"
#include "daemon/system_log.h"
#include "daemon/terminate.h"
#include "platform/keep_errno.h"
#include "platform/pidfile.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <err.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t PIDFILE_MODE = 0600;

void take_child_pidfile(supervisor_state *state, pid_t *otherpid)
{
    state->child_pidfile_handle = pidfile_open(state->child_pidfile, PIDFILE_MODE, otherpid);
    if (state->child_pidfile_handle != nullptr)
        return;
    if (errno == EEXIST)
        daemon_failx(state, 3, "process already running, pid: %d", *otherpid);
    daemon_fail(state, 2, "pidfile ``%s''", state->child_pidfile);
}

// A supervisor that cannot take its own pid file must not leave the child's behind: the end
// removes every pid file taken.
void take_supervisor_pidfile(supervisor_state *state, pid_t *otherpid)
{
    state->supervisor_pidfile_handle =
        pidfile_open(state->supervisor_pidfile, PIDFILE_MODE, otherpid);
    if (state->supervisor_pidfile_handle != nullptr)
        return;
    if (errno == EEXIST)
        daemon_failx(state, 3, "process already running, pid: %d", *otherpid);
    daemon_fail(state, 2, "ppidfile ``%s''", state->supervisor_pidfile);
}

void take_pidfiles(supervisor_state *state)
{
    pid_t otherpid = -1;
    if (state->child_pidfile != nullptr)
        take_child_pidfile(state, &otherpid);
    if (state->supervisor_pidfile != nullptr)
        take_supervisor_pidfile(state, &otherpid);
}

// Points standard input, output and error at the null device; -1 with errno set when it cannot
// be opened or is not a character device.
int point_std_fds_at_null()
{
    // Not close-on-exec: opened on a standard descriptor that the caller closed, it is that
    // stream of the command from now on.
    unique_fd null_device(open("/dev/null", O_RDWR));
    if (!null_device)
        return -1;
    int fd = null_device.get();
    if (fd <= STDERR_FILENO)
        null_device.release();
    struct stat st;
    int failure = fstat(fd, &st) == -1 ? errno : S_ISCHR(st.st_mode) ? 0 : ENODEV;
    for (int target = STDIN_FILENO; failure == 0 && target <= STDERR_FILENO; target++)
        if (dup2(fd, target) == -1)
            failure = errno;
    errno = failure;
    return failure == 0 ? 0 : -1;
}

// Forks the process that goes on in the background; the caller stays only to wait for its
// start-up report on a pipe that no command inherits (close-on-exec, and closed in every child
// of the supervisor), and ends with it. Returns in the detached process, a session leader
// without a controlling terminal, with its pid files taken.
void detach(supervisor_state *state)
{
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) == -1) {
        warn("daemon");
        daemon_terminate(state);
    }
    // Held from before the fork: a SIGTERM sent to the detached process as soon as it exists
    // waits for its queue, and one sent to the caller for the caller's wait.
    hold_supervisor_signals();
    int signal_fd = prepare_startup_wait();
    if (signal_fd == -1) {
        warn("daemon");
        daemon_terminate(state);
    }
    pid_t pid = fork();
    if (pid == -1) {
        warn("daemon");
        // The status pipe goes with the process.
        daemon_terminate(state);
    }
    // Each side closes the end it does not use, the caller the write end: its end of file must be
    // the detached side's close.
    close_keeping_errno(status_pipe[pid > 0 ? 1 : 0]);
    if (pid > 0)
        wait_for_startup_report(status_pipe[0], signal_fd, pid, state->phase == PHASE_DIRECT);
    close_keeping_errno(signal_fd);
    state->startup_status_fd = status_pipe[1];
    // A forked child is never a process group leader, so this cannot fail. Out of the caller's
    // session first: an interrupt at the terminal reaches the caller alone from here on.
    if (setsid() == -1)
        daemon_fail(state, 1, "daemon");
    release_caller_wait_signals();
    // Relative pid file paths are taken before the change of directory.
    take_pidfiles(state);
    if (state->stay_in_cwd == 0 && chdir("/") == -1)
        daemon_fail(state, 1, "daemon");
    if (state->keep_std_fds == 0 && point_std_fds_at_null() == -1)
        daemon_fail(state, 1, "daemon");
}

} // namespace

void start_up(supervisor_state *state)
{
    if (state->output_file != nullptr && !start_output_file(state))
        err(7, "open");
    if (state->use_syslog)
        open_system_log(state);
    detach(state);
}
