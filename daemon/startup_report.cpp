#include "daemon/startup_report.h"

#include "daemon/signal_policy.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <err.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Writes one byte, retrying interruptions; false when the caller has gone (or the pipe failed).
// SIGPIPE is held in the detached process until the exec, and a caller that has gone leaves none
// behind for the command.
bool send_byte(int fd, unsigned char byte)
{
    ssize_t n;
    do
        n = write(fd, &byte, 1);
    while (n == -1 && errno == EINTR);
    if (n == -1 && errno == EPIPE)
        forget_broken_pipe_signal();
    return n == 1;
}

// What the caller has learnt so far.
struct startup_wait {
    bool done = false;     // STARTUP_DONE came
    int failure = 0;       // the status of a failure that came, its message behind it; 0 none
    long deadline_ms = -1; // the monotonic time at which the wait ends; -1 none
};

long now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The poll timeout until the deadline; -1 without one.
int time_left(const startup_wait &wait)
{
    if (wait.deadline_ms < 0)
        return -1;
    long left = wait.deadline_ms - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The caller ends by the signal that ended its wait, as it would have had it not been held: a
// shell that waits for it sees the signal, and a loop of the shell's stops on an interrupt.
[[noreturn]] void end_by(int signo)
{
    signal(signo, SIG_DFL);
    raise(signo);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signo);
}

// A signal read from signal_fd ends the wait; 0 when none was there after all.
int signal_taken(int signal_fd)
{
    signalfd_siginfo info;
    ssize_t n = read(signal_fd, &info, sizeof info);
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

// Takes the bytes of one read of the status pipe; ends the caller when they decide the outcome.
void take_report(startup_wait *wait, const unsigned char *bytes, size_t len, bool direct)
{
    size_t i = 0;
    for (; i < len && wait->failure == 0; i++) {
        unsigned char byte = bytes[i];
        if (byte == STARTUP_DONE && !direct)
            _exit(0);
        if (byte == STARTUP_DONE)
            wait->done = true;
        else if (byte == STARTUP_ACCOUNT_TAKEN)
            wait->deadline_ms = now_ms() + ACCOUNT_EXEC_WAIT_MS;
        else
            wait->failure = byte;
    }
    // After a failure's status comes its message, for the caller's standard error.
    if (i < len && write(STDERR_FILENO, bytes + i, len - i) < 0)
        return;
}

// The pipe's end: the detached process has ended (after a failure's message) or executed the
// command; or it was killed before it could say anything.
[[noreturn]] void end_of_report(const startup_wait &wait)
{
    if (wait.failure != 0)
        _exit(wait.failure);
    if (wait.done)
        _exit(0);
    errx(1, "detached process ended during start-up");
}

} // namespace

int prepare_startup_wait()
{
    hold_caller_wait_signals();
    sigset_t ending = caller_wait_signals();
    return signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
}

void wait_for_startup_report(int fd, int signal_fd, pid_t detached, bool direct)
{
    startup_wait wait;
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        int n = poll(ready, 2, time_left(wait));
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1)
            err(1, "poll");
        // The account had its time to let the exec happen: the command counts as started.
        if (n == 0)
            _exit(wait.failure != 0 ? wait.failure : 0);
        if ((ready[1].revents & POLLIN) != 0) {
            int signo = signal_taken(signal_fd);
            // Supervised, the supervisor stops as on any SIGTERM and removes its own pid files.
            if (signo != 0 && !direct)
                kill(detached, SIGTERM);
            if (signo != 0)
                end_by(signo);
        }
        if (ready[0].revents == 0)
            continue;
        unsigned char bytes[1024];
        ssize_t got = read(fd, bytes, sizeof bytes);
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            end_of_report(wait);
        take_report(&wait, bytes, static_cast<size_t>(got), direct);
    }
}

void report_account_taken(supervisor_state *state)
{
    if (state->startup_status_fd >= 0 && state->phase == PHASE_DIRECT &&
        !send_byte(state->startup_status_fd, STARTUP_ACCOUNT_TAKEN))
        release_fd(&state->startup_status_fd);
}

void report_startup_done(supervisor_state *state)
{
    if (state->startup_status_fd < 0)
        return;
    bool sent = send_byte(state->startup_status_fd, STARTUP_DONE);
    if (sent && state->phase == PHASE_DIRECT)
        return;
    release_fd(&state->startup_status_fd);
}

bool report_startup_failure(supervisor_state *state, int status)
{
    if (state->startup_status_fd < 0)
        return false;
    hold_broken_pipe_signal();
    if (send_byte(state->startup_status_fd, static_cast<unsigned char>(status)))
        return true;
    release_fd(&state->startup_status_fd);
    return false;
}
