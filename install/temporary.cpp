#include "install/temporary.h"

#include "platform/err.h"
#include "platform/keep_errno.h"

#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGTERM};

// Read by the signal handler: the name is complete before registered is set, and registered is
// cleared before the name is touched again.
constinit char registered_name[PATH_MAX];
constinit int registered_dir = -1;
constinit volatile sig_atomic_t registered = 0;
constinit bool signals_held = false;

sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : cleanup_signals)
        sigaddset(&set, signal_number);
    return set;
}

void release_signals()
{
    if (!signals_held)
        return;
    signals_held = false;
    sigset_t set = cleanup_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Async-signal-safe only: removes the temporary, then ends the process by the same signal, so
// that its caller sees how it ended.
void remove_and_end(int signal_number)
{
    if (registered != 0)
        unlinkat(registered_dir, registered_name, 0);
    signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
}

}  // namespace

void temporary_cleanup_on_signals()
{
    struct sigaction action{};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    // While one signal removes the temporary, the others wait.
    for (int signal_number : cleanup_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : cleanup_signals) {
        struct sigaction previous;
        if (sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN)
            sigaction(signal_number, &previous, nullptr);
    }
}

void temporary_hold_signals()
{
    if (signals_held)
        return;
    sigset_t set = cleanup_set();
    if (sigprocmask(SIG_BLOCK, &set, nullptr) == 0)
        signals_held = true;
}

void temporary_created(int dir_fd, const char *name)
{
    registered = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    size_t length = strlen(name);
    if (length < sizeof registered_name) {
        memcpy(registered_name, name, length + 1);
        registered_dir = dir_fd;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        registered = 1;
    }
    release_signals();
}

void temporary_gone()
{
    registered = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    release_signals();
}

namespace {

void remove_registered()
{
    if (registered == 0)
        return;
    registered = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unlinkat_keeping_errno(registered_dir, registered_name, 0);
}

}  // namespace

void err_removing_temporary(int status, const char *format, ...)
{
    remove_registered();
    va_list args;
    va_start(args, format);
    verr(status, format, args);
}

void errx_removing_temporary(int status, const char *format, ...)
{
    remove_registered();
    va_list args;
    va_start(args, format);
    verrx(status, format, args);
}

void errc_removing_temporary(int status, int code, const char *format, ...)
{
    remove_registered();
    va_list args;
    va_start(args, format);
    errno = code;
    verr(status, format, args);
}
