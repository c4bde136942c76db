#include "daemon/signal_policy.h"

#include "platform/event_queue.h"

#include <csignal>
#include <err.h>

namespace {

// What the caller gave SIGCHLD: only "ignore" and the default survive the caller's exec of us.
constinit bool caller_ignores_sigchld = false;

void add_signal_entry(int queue, int signo)
{
    if (event_queue_add_signal(queue, signo) == -1)
        err(1, "failed to register kevent");
}

} // namespace

void set_startup_signals()
{
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    struct sigaction to_default = {};
    to_default.sa_handler = SIG_DFL;
    struct sigaction caller = {};
    if (sigaction(SIGCHLD, &to_default, &caller) == 0)
        caller_ignores_sigchld = caller.sa_handler == SIG_IGN;
}

void hold_supervisor_signals()
{
    event_queue_hold_signal(SIGHUP);
    event_queue_hold_signal(SIGTERM);
    // Held like the others, so the command gets the mask back before it runs.
    event_queue_hold_signal(SIGPIPE);
}

void add_supervisor_signal_entries(int queue)
{
    add_signal_entry(queue, SIGHUP);
    add_signal_entry(queue, SIGTERM);
    add_signal_entry(queue, SIGCHLD);
}

void restore_command_signals()
{
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // The command was started by our caller in spirit: a service that relies on an ignored
    // SIGCHLD to have its children reaped must find it so. Nothing forked before the change.
    signal(SIGCHLD, caller_ignores_sigchld ? SIG_IGN : SIG_DFL);
    // Last: the dispositions are in place before a pending signal can act.
    event_queue_restore_sigmask();
}
