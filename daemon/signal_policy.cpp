#include "daemon/signal_policy.h"

#include "platform/event_queue.h"

#include <csignal>
#include <initializer_list>

namespace {

// What the caller gave SIGCHLD: only "ignore" and the default survive the caller's exec of us.
constinit bool caller_ignores_sigchld = false;

// The set of the signals named.
sigset_t signal_set(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : signals)
        sigaddset(&set, signo);
    return set;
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
    // SIGPIPE and SIGXFSZ are held like the others, so the command gets the mask back before it
    // runs. With SIGXFSZ held, a file size limit makes a relayed write fail with EFBIG instead
    // of ending the supervisor.
    sigset_t held = signal_set({SIGHUP, SIGTERM, SIGPIPE, SIGXFSZ});
    event_queue_hold_signals(&held);
}

int add_supervisor_signal_entries(int queue)
{
    sigset_t reported = signal_set({SIGHUP, SIGTERM, SIGCHLD});
    return event_queue_add_signals(queue, &reported);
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
