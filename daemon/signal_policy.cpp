#include "daemon/signal_policy.h"

#include "platform/event_queue.h"

#include <csignal>
#include <initializer_list>

namespace {

// What the caller gave SIGCHLD: only "ignore" and the default survive the caller's exec of us.
constinit bool caller_ignores_sigchld = false;
// What the caller gave the signals that end its wait for the start-up report.
constinit bool caller_ignores_sighup = false;
constinit bool caller_ignores_sigterm = false;
constinit bool caller_ignores_sigint = false;
// SIGINT was blocked when daemon started: the detached process keeps it so.
constinit bool caller_blocks_sigint = false;

// True when the disposition of signo was "ignore" before it was set to `now`.
bool was_ignored(int signo, void (*now)(int))
{
    return signal(signo, now) == SIG_IGN;
}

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
    caller_ignores_sighup = was_ignored(SIGHUP, SIG_IGN);
    caller_ignores_sigterm = was_ignored(SIGTERM, SIG_IGN);
    struct sigaction interrupt = {};
    if (sigaction(SIGINT, nullptr, &interrupt) == 0)
        caller_ignores_sigint = interrupt.sa_handler == SIG_IGN;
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

sigset_t caller_wait_signals()
{
    sigset_t set;
    sigemptyset(&set);
    if (!caller_ignores_sighup)
        sigaddset(&set, SIGHUP);
    if (!caller_ignores_sigterm)
        sigaddset(&set, SIGTERM);
    if (!caller_ignores_sigint)
        sigaddset(&set, SIGINT);
    return set;
}

void hold_caller_wait_signals()
{
    sigset_t held = caller_wait_signals();
    sigset_t before;
    if (sigprocmask(SIG_BLOCK, &held, &before) == 0)
        caller_blocks_sigint = sigismember(&before, SIGINT) == 1;
}

void release_caller_wait_signals()
{
    if (caller_blocks_sigint)
        return;
    sigset_t interrupt = signal_set({SIGINT});
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
}

void hold_broken_pipe_signal()
{
    sigset_t broken_pipe = signal_set({SIGPIPE});
    sigprocmask(SIG_BLOCK, &broken_pipe, nullptr);
}

void forget_broken_pipe_signal()
{
    sigset_t broken_pipe = signal_set({SIGPIPE});
    timespec now = {0, 0};
    sigtimedwait(&broken_pipe, nullptr, &now);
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
