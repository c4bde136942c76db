#include "platform/lock_wait.h"

#include "platform/keep_errno.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>

namespace {

// Only interrupts the wait: the loop around it looks at the clock.
void interrupt_wait(int) {}

// After the deadline the timer fires again at this interval, so that a signal that came just
// before the wait began (and so interrupted nothing) is followed by one that does.
constexpr long TICK_NANOSECONDS = 50'000'000;

constexpr long long NANOSECONDS_PER_SECOND = 1'000'000'000;

int lock_until(int fd, const struct timespec &deadline)
{
    struct flock lock = whole_file_lock(F_WRLCK);
    for (;;) {
        if (fcntl(fd, F_SETLKW, &lock) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        if (nanoseconds_until(deadline) <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

// Runs the wait with a timer of its own armed, SIGALRM caught and let through.
int lock_with_timer(int fd, const struct timespec &deadline, const sigset_t &caller_mask)
{
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return -1;
    struct itimerspec when = {};
    when.it_value = deadline;
    when.it_interval.tv_nsec = TICK_NANOSECONDS;
    int result = -1;
    if (timer_settime(timer, TIMER_ABSTIME, &when, nullptr) == 0) {
        sigset_t waiting = caller_mask;
        sigdelset(&waiting, SIGALRM);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        result = lock_until(fd, deadline);
        keeping_errno([&caller_mask] {
            sigset_t blocked = caller_mask;
            sigaddset(&blocked, SIGALRM);
            sigprocmask(SIG_SETMASK, &blocked, nullptr);
        });
    }
    keeping_errno([timer] { timer_delete(timer); });
    return result;
}

} // namespace

struct flock whole_file_lock(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

long long nanoseconds_until(const struct timespec &deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * NANOSECONDS_PER_SECOND +
           (deadline.tv_nsec - now.tv_nsec);
}

struct timespec monotonic_after(long long nanoseconds)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long total = now.tv_nsec + nanoseconds % NANOSECONDS_PER_SECOND;
    struct timespec later;
    later.tv_sec = now.tv_sec + static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND +
                                                    total / NANOSECONDS_PER_SECOND);
    later.tv_nsec = static_cast<long>(total % NANOSECONDS_PER_SECOND);
    return later;
}

int wait_for_write_lock(int fd, const struct timespec &deadline)
{
    // SIGALRM stays blocked while its disposition is ours and the timer is set up or taken down,
    // so that no tick reaches the caller's disposition.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t caller_mask;
    if (sigprocmask(SIG_BLOCK, &alarm, &caller_mask) != 0)
        return -1;
    struct sigaction action = {};
    action.sa_handler = interrupt_wait;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the tick must end the waiting call.
    action.sa_flags = 0;
    struct sigaction caller_action;
    int result = -1;
    if (sigaction(SIGALRM, &action, &caller_action) == 0) {
        result = lock_with_timer(fd, deadline, caller_mask);
        keeping_errno([&alarm, &caller_action] {
            // A tick that came after the wait is taken here.
            struct timespec none = {};
            sigtimedwait(&alarm, nullptr, &none);
            sigaction(SIGALRM, &caller_action, nullptr);
        });
    }
    keeping_errno([&caller_mask] { sigprocmask(SIG_SETMASK, &caller_mask, nullptr); });
    return result;
}

int find_write_lock_holder(int fd, lock_holder *holder)
{
    struct flock lock = whole_file_lock(F_WRLCK);
    if (fcntl(fd, F_GETLK, &lock) != 0)
        return -1;
    holder->held = lock.l_type != F_UNLCK;
    holder->pid = holder->held && lock.l_pid > 0 ? lock.l_pid : 0;
    return 0;
}
