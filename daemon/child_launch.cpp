#include "daemon/child_launch.h"

#include "daemon/signal_policy.h"
#include "platform/event_queue.h"
#include "platform/oom_protect.h"
#include "platform/pidfile.h"
#include "platform/user_context.h"

#include <cstdlib>
#include <err.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Runs the command as the account state->user names, with its USER, HOME and SHELL.
void switch_to_user(const char *name)
{
    passwd *pw = getpwnam(name);
    if (pw == nullptr)
        errx(1, "unknown user: %s", name);
    if (setusercontext(nullptr, pw, pw->pw_uid, LOGIN_SETALL) != 0)
        errx(1, "failed to set user environment");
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
        close(state->pipe_fd[1]);
    close(state->pipe_fd[0]);
    exec_command(state);
}

void exec_command(supervisor_state *state)
{
    // Written before the account switch, with the supervisor's rights; the pid survives exec.
    pidfile_write(state->child_pidfile_handle);
    if (state->user != nullptr)
        switch_to_user(state->user);
    restore_command_signals();
    execvp(state->command[0], state->command);
    err(1, "%s", state->command[0]);
}
