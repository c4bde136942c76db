#include "install/temporary.h"

#include "platform/err.h"
#include "platform/keep_errno.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGTERM};

// What the handler finds: no temporary, one being created (a signal then waits for the outcome
// of the creation), or a registered one. The name is complete before the state says so, and the
// state leaves REGISTERED before the name is touched again.
enum : sig_atomic_t { NONE, CREATING, REGISTERED };
constinit char registered_name[PATH_MAX];
constinit int registered_dir = -1;
constinit volatile sig_atomic_t state = NONE;
constinit volatile sig_atomic_t deferred_signal = 0;

void fence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Async-signal-safe only: removes the temporary, then ends the process by the same signal, so
// that its caller sees how it ended.
void remove_and_end(int signal_number)
{
    if (state == CREATING) {
        deferred_signal = signal_number;
        return;
    }
    if (state == REGISTERED)
        unlinkat(registered_dir, registered_name, 0);
    signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
}

// A signal that came while the temporary was being created acts now that its fate is known.
void act_on_deferred_signal()
{
    fence();
    if (deferred_signal != 0)
        remove_and_end(deferred_signal);
}

} // namespace

void temporary_cleanup_on_signals()
{
    struct sigaction action {};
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
    state = CREATING;
    fence();
}

void temporary_created(int dir_fd, const char *name)
{
    size_t length = strlen(name);
    state = CREATING;
    fence();
    if (length < sizeof registered_name) {
        memcpy(registered_name, name, length + 1);
        registered_dir = dir_fd;
        fence();
        state = REGISTERED;
    } else {
        state = NONE;
    }
    act_on_deferred_signal();
}

void temporary_gone()
{
    state = NONE;
    act_on_deferred_signal();
}

namespace {

constexpr size_t RANDOM_LENGTH = 6;
constexpr int CREATE_ATTEMPTS = 100;

// The generator behind the random characters; seeded once per process, so a run of many files
// asks the kernel for randomness once.
constinit uint64_t random_state = 0;

// Replaces the six characters at random_part by letters and digits.
void fill_random_characters(char *random_part)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (random_state == 0 &&
        getrandom(&random_state, sizeof random_state, GRND_NONBLOCK) != sizeof random_state)
        random_state = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
    random_state = random_state * 6364136223846793005u + 1442695040888963407u;
    uint64_t bits = random_state;
    for (size_t i = 0; i < RANDOM_LENGTH; ++i) {
        random_part[i] = letters[bits % (sizeof letters - 1)];
        bits /= sizeof letters - 1;
    }
}

} // namespace

int create_unique_temporary(int dir_fd, char *name, int access)
{
    char *random_part = name + strlen(name) - RANDOM_LENGTH;
    if (dir_fd == -1) {
        keeping_errno([random_part] { fill_random_characters(random_part); });
        return -1;
    }
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        fill_random_characters(random_part);
        temporary_hold_signals();
        int fd = openat(dir_fd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary_created(dir_fd, name);
            return fd;
        }
        temporary_gone();
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

namespace {

void remove_registered()
{
    // A signal meanwhile finds the name registered and removes it itself.
    if (state != REGISTERED)
        return;
    unlinkat_keeping_errno(registered_dir, registered_name, 0);
    state = NONE;
}

} // namespace

void unlink_temporary()
{
    if (state == REGISTERED)
        unlinkat_keeping_errno(registered_dir, registered_name, 0);
}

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
