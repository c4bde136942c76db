// A kernel event queue for signals, readable and writable descriptors and a one-shot timer, built
// on epoll,
// one signalfd and one timerfd per queue. The queue is one descriptor (the epoll instance) to its
// user; the signalfd and timerfd behind it are closed with it.
#pragma once

#include <csignal>
#include <cstdint>

// What an entry watches; each returned event names the entry's kind in `filter`.
enum event_filter : int {
    EVFILT_READ = 1,   // a descriptor has bytes waiting (`data` 1) or its writers are gone (0)
    EVFILT_SIGNAL = 2, // a signal arrived; `ident` is its number, `data` 1
    EVFILT_TIMER = 3,  // the one-shot timer fired; `ident` 0, `data` the expirations
    EVFILT_WRITE = 4,  // a descriptor has room for a write, or its reader is gone; `data` 1
};

// Set in `flags` when the entry could not be examined; `data` then holds the error number.
constexpr unsigned EV_ERROR = 0x4000;

// One event as returned by event_queue_wait.
struct queue_event {
    int ident;           // descriptor, signal number, or 0 for the timer
    event_filter filter; // which kind of entry reported
    unsigned flags;      // EV_ERROR or 0
    int64_t data;        // bytes waiting or not, signal count, expirations, or an error number
};

// Creates a queue, close-on-exec. Returns its descriptor, or -1 with errno set.
int event_queue_create();

// Reports `signo` as an event from now on, also while its disposition is "ignore": the signal is
// blocked for the whole process (so the kernel keeps it pending instead of discarding it) and read
// through the queue's signalfd. Returns 0, or -1 with errno set and nothing changed.
int event_queue_add_signal(int queue, int signo);

// The same for every signal in `signals`, at once.
int event_queue_add_signals(int queue, const sigset_t *signals);

// Blocks `signo` ahead of any queue, so that one sent before a signal entry for it exists stays
// pending and is reported once the entry is added, instead of being lost to its "ignore"
// disposition. Returns 0, or -1 with errno set.
int event_queue_hold_signal(int signo);

// The same for every signal in `signals`, at once.
int event_queue_hold_signals(const sigset_t *signals);

// Watches `fd` for reading, level-triggered: every wait reports it for as long as bytes are
// waiting (`data` 1) or its last writer has gone (`data` 0 once nothing is left), so the caller
// may read as much or as little as it likes per report, and the end of file always comes after
// the last bytes. Returns 0, or -1 with errno set.
int event_queue_add_read(int queue, int fd);

// Stops watching `fd`; call it before closing `fd`. Returns 0, or -1 with errno set.
int event_queue_remove_read(int queue, int fd);

// Watches `fd` for room to write, level-triggered: every wait reports it for as long as a write
// would not be refused for want of room (or would fail at once, its reader being gone). A
// descriptor is watched for reading or for writing, not both. Returns 0, or -1 with errno set
// (EPERM for a file that cannot be waited on, such as a regular file, which always has room).
int event_queue_add_write(int queue, int fd);

// Stops watching `fd` for room; call it before closing `fd`. Returns 0, or -1 with errno set.
int event_queue_remove_write(int queue, int fd);

// Makes the queue's one timer, unarmed, unless it exists: arming it later then needs no new
// descriptor. Returns 0, or -1 with errno set.
int event_queue_prepare_timer(int queue);

// Arms the queue's one timer to fire once after `seconds` (at least 1), replacing an earlier
// setting. Returns 0, or -1 with errno set.
int event_queue_add_timer(int queue, int seconds);

// Waits without time limit for one event and stores it in `*event`. When several entries are
// ready, a signal or the timer is reported before a read or write entry, which, level-triggered,
// comes again at the next wait: however much output keeps arriving, a signal waits for at most
// the handling of one read report. Returns 1 with an event, 0 when a wake-up turned out to carry
// none, or -1 with errno set (EINTR included).
int event_queue_wait(int queue, queue_event *event);

// Closes the queue and every descriptor behind it. Does not touch the signal mask.
// Returns 0, or -1 with errno set.
int event_queue_close(int queue);

// Puts back the signal mask that was in force before the first signal was held or the first
// signal entry of any queue was added. Meant for a forked child about to run another program, which
// must not inherit the blocked signals; call it after the child has set the signals' dispositions
// it wants, so that a signal sent in between stays pending and then acts instead of being dropped.
// Returns 0, or -1 with errno set.
int event_queue_restore_sigmask();
