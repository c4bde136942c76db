// Waiting for a whole-file write lock (fcntl record locks) with a deadline, and asking who holds
// it. The wait is the kernel's own queue, not a polling loop: a lock released a moment later is
// taken as soon as the kernel hands it on, at no cost beyond the wait itself.
#pragma once

#include <ctime>
#include <fcntl.h>
#include <sys/types.h>

// The lock record of the whole file (start 0, length 0: however far it grows) with type F_RDLCK,
// F_WRLCK or F_UNLCK.
struct flock whole_file_lock(short type);

// Takes a write lock of the whole file open as fd (start 0, length 0: however far it grows),
// waiting for it in the kernel's queue until deadline, a time of CLOCK_MONOTONIC. A timer made for
// the call (timer_create, so that an interval timer of the caller stays as it is) interrupts the
// wait at the deadline with SIGALRM, caught for the length of the call by a handler that only
// returns; its disposition and the signal mask are the caller's again afterwards. A wait that
// another caught signal interrupts goes on. Returns 0 once the lock is held, or -1 with errno set:
// ETIMEDOUT when the deadline came first, or the error of the lock request.
int wait_for_write_lock(int fd, const struct timespec &deadline);

// Who holds a lock that keeps a write lock of the whole file from being granted.
struct lock_holder {
    bool held; // a conflicting lock is held right now
    pid_t pid; // its process as this process's pid namespace sees it; 0 when the kernel gives no
               // pid (a lock of an open file description, or a process of another pid namespace)
};

// Fills *holder for the file open as fd; returns 0, or -1 with errno set.
int find_write_lock_holder(int fd, lock_holder *holder);

// The time from now to deadline on CLOCK_MONOTONIC, in nanoseconds; negative once it has passed.
long long nanoseconds_until(const struct timespec &deadline);

// The time of CLOCK_MONOTONIC nanoseconds from now.
struct timespec monotonic_after(long long nanoseconds);
