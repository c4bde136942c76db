#include "daemon/child_launch.h"

#include "daemon/signal_policy.h"
#include "daemon/startup_report.h"
#include "platform/err.h"
#include "platform/event_queue.h"
#include "platform/oom_protect.h"
#include "platform/pidfile.h"
#include "platform/user_context.h"

#include <cstdarg>
#include <cstdlib>
#include <err.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Ends the command's process with status 1 and the message as err(3) (with_code) or errx(3) would
// print it; without supervision, while the caller still waits for the start-up report, the
// message goes to the caller, which prints it and ends with that status.
[[noreturn]] void command_failed(supervisor_state *state, bool with_code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void command_failed(supervisor_state *state, bool with_code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int fd = report_startup_failure(state, 1) ? state->startup_status_fd : STDERR_FILENO;
    if (with_code)
        vwarn_to(fd, format, args);
    else
        vwarnx_to(fd, format, args);
    va_end(args);
    exit(1);
}

// Runs the command as the account state->user names, with its USER, HOME and SHELL.
void switch_to_user(supervisor_state *state)
{
    const char *name = state->user;
    passwd *pw = getpwnam(name);
    if (pw == nullptr)
        command_failed(state, false, "unknown user: %s", name);
    // In two steps, around the report that the account is being taken: from the change of user
    // id on, the account can stop this process, so the waiting caller must know before.
    if (setusercontext(nullptr, pw, pw->pw_uid, LOGIN_SETALL & ~LOGIN_SETUSER) != 0)
        command_failed(state, false, "failed to set user environment");
    report_account_taken(state);
    if (setusercontext(nullptr, pw, pw->pw_uid, LOGIN_SETUSER) != 0)
        command_failed(state, false, "failed to set user environment");
    setenv("USER", pw->pw_name, 1);
    setenv("HOME", pw->pw_dir, 1);
    setenv("SHELL", pw->pw_shell[0] != '\0' ? pw->pw_shell : "/bin/sh", 1);
}

// None of the supervisor's machinery may reach the command: its protection from memory-shortage
// kills and the queue with the descriptors behind it go here, the signals in exec_command, once
// the account is switched.
void leave_supervisor_state(supervisor_state *state)
{
    oom_restore_adjustment();
    if (state->event_queue >= 0)
        event_queue_close(state->event_queue);
    state->event_queue = -1;
    // The caller of daemon waits for the supervisor's report alone.
    release_fd(&state->startup_status_fd);
}

} // namespace

void attach_child_output(supervisor_state *state)
{
    leave_supervisor_state(state);
    // Standard error first: a failed attachment of standard output then reaches the pipe too.
    if ((state->output_mask & 2) != 0 && dup2(state->pipe_fd[1], STDERR_FILENO) == -1)
        err(1, "dup2");
    if ((state->output_mask & 1) != 0 && dup2(state->pipe_fd[1], STDOUT_FILENO) == -1)
        err(1, "dup2");
    if (state->pipe_fd[1] != STDOUT_FILENO && state->pipe_fd[1] != STDERR_FILENO)
        release_fd(&state->pipe_fd[1]);
    release_fd(&state->pipe_fd[0]);
    exec_command(state);
}

void exec_command(supervisor_state *state)
{
    // Written before the account switch, with the supervisor's rights; the pid survives exec.
    pidfile_write(state->child_pidfile_handle);
    if (state->user != nullptr)
        switch_to_user(state);
    // Without supervision the caller of daemon waits until here; the exec closes the pipe. Sent
    // while SIGPIPE is still held: a caller that has stopped waiting must not end the command.
    report_startup_done(state);
    restore_command_signals();
    execvp(state->command[0], state->command);
    command_failed(state, true, "%s", state->command[0]);
}
