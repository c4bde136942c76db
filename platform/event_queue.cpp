#include "platform/event_queue.h"

#include "platform/keep_errno.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// The descriptors behind one queue. A process has one queue in practice; a few slots let the unit
// tests make more than one.
struct queue_slot {
    int epoll_fd;
    int signal_fd; // -1 until the first signal entry
    int timer_fd;  // -1 until the first timer
    sigset_t signals;
};

constexpr int MAX_QUEUES = 4;
constinit queue_slot slots[MAX_QUEUES] = {
    {-1, -1, -1, {}}, {-1, -1, -1, {}}, {-1, -1, -1, {}}, {-1, -1, -1, {}}};

// The mask the process had before any signal entry blocked a signal.
constinit sigset_t mask_before_queue = {};
constinit bool mask_saved = false;

// epoll's user data says which kind of descriptor woke the wait; read entries keep their fd.
constexpr uint64_t TAG_READ = 1ULL << 32;
constexpr uint64_t TAG_SIGNAL = 2ULL << 32;
constexpr uint64_t TAG_TIMER = 3ULL << 32;
constexpr uint64_t TAG_WRITE = 4ULL << 32;

queue_slot *find_slot(int queue)
{
    if (queue >= 0)
        for (queue_slot &slot : slots)
            if (slot.epoll_fd == queue)
                return &slot;
    errno = EBADF;
    return nullptr;
}

// Level-triggered: a descriptor with bytes waiting, or whose writers are gone, is reported at
// every wait, so its reader may take as much or as little as it likes per report.
constexpr uint32_t READ_EVENTS = EPOLLIN;
// Room to write; a reader's end is reported by epoll whether asked for or not (EPOLLERR).
constexpr uint32_t WRITE_EVENTS = EPOLLOUT;

// Entries a wait can report at once: the signal descriptor, the timer, a read entry or two and
// the write entries of the outputs that wait for room.
constexpr int WAIT_EVENTS = 8;

int watch(int epoll_fd, int op, int fd, uint32_t events, uint64_t tag)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag | static_cast<uint32_t>(fd);
    return epoll_ctl(epoll_fd, op, fd, &ev);
}

int read_signal(queue_slot *slot, queue_event *event)
{
    signalfd_siginfo info;
    ssize_t n = read(slot->signal_fd, &info, sizeof info);
    if (n < 0)
        return errno == EAGAIN ? 0 : -1; // taken by someone else between wake-up and read
    *event = {static_cast<int>(info.ssi_signo), EVFILT_SIGNAL, 0, 1};
    return 1;
}

int read_timer(queue_slot *slot, queue_event *event)
{
    uint64_t expirations;
    if (read(slot->timer_fd, &expirations, sizeof expirations) < 0)
        return errno == EAGAIN ? 0 : -1; // re-armed between wake-up and read
    *event = {0, EVFILT_TIMER, 0, static_cast<int64_t>(expirations)};
    return 1;
}

// Blocked signals stay pending even when ignored, which is what lets a signalfd see them. The
// mask from before the first block is the one a child about to run a program gets back.
int block_signals(const sigset_t *signals, sigset_t *before)
{
    if (sigprocmask(SIG_BLOCK, signals, before) < 0)
        return -1;
    if (!mask_saved) {
        mask_before_queue = *before;
        mask_saved = true;
    }
    return 0;
}

sigset_t only(int signo)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    return set;
}

// Points the queue's signalfd at the signals wanted, creating it and adding it to the queue for
// the first signal. Returns its descriptor, or -1 with errno set and the queue as it was.
int watch_signals(int queue, queue_slot *slot, const sigset_t &wanted)
{
    if (slot->signal_fd >= 0)
        return signalfd(slot->signal_fd, &wanted, SFD_CLOEXEC | SFD_NONBLOCK);
    unique_fd fd{signalfd(-1, &wanted, SFD_CLOEXEC | SFD_NONBLOCK)};
    if (!fd || watch(queue, EPOLL_CTL_ADD, fd.get(), EPOLLIN, TAG_SIGNAL) < 0)
        return -1;
    return fd.release();
}

// The queue's timerfd, created and added to the queue the first time. Returns its descriptor, or
// -1 with errno set and the queue as it was.
int timer_of(int queue, queue_slot *slot)
{
    if (slot->timer_fd >= 0)
        return slot->timer_fd;
    unique_fd fd{timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)};
    if (!fd || watch(queue, EPOLL_CTL_ADD, fd.get(), EPOLLIN, TAG_TIMER) < 0)
        return -1;
    slot->timer_fd = fd.release();
    return slot->timer_fd;
}

} // namespace

int event_queue_create()
{
    queue_slot *slot = nullptr;
    for (queue_slot &s : slots)
        if (s.epoll_fd < 0) {
            slot = &s;
            break;
        }
    if (!slot) {
        errno = EMFILE;
        return -1;
    }
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return -1;
    *slot = {fd, -1, -1, {}};
    sigemptyset(&slot->signals);
    return fd;
}

int event_queue_hold_signals(const sigset_t *signals)
{
    sigset_t before;
    return block_signals(signals, &before);
}

int event_queue_hold_signal(int signo)
{
    if (signo < 1 || signo >= NSIG) {
        errno = EINVAL;
        return -1;
    }
    sigset_t set = only(signo);
    return event_queue_hold_signals(&set);
}

int event_queue_add_signals(int queue, const sigset_t *signals)
{
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return -1;
    sigset_t wanted;
    sigorset(&wanted, &slot->signals, signals);
    sigset_t before;
    if (block_signals(signals, &before) < 0)
        return -1;
    int fd = watch_signals(queue, slot, wanted);
    if (fd < 0) {
        keeping_errno([&before] { sigprocmask(SIG_SETMASK, &before, nullptr); });
        return -1;
    }
    slot->signal_fd = fd;
    slot->signals = wanted;
    return 0;
}

int event_queue_add_signal(int queue, int signo)
{
    if (signo < 1 || signo >= NSIG) {
        errno = EINVAL;
        return -1;
    }
    sigset_t set = only(signo);
    return event_queue_add_signals(queue, &set);
}

int event_queue_add_read(int queue, int fd)
{
    if (!find_slot(queue))
        return -1;
    return watch(queue, EPOLL_CTL_ADD, fd, READ_EVENTS, TAG_READ);
}

int event_queue_remove_read(int queue, int fd)
{
    if (!find_slot(queue))
        return -1;
    return epoll_ctl(queue, EPOLL_CTL_DEL, fd, nullptr);
}

int event_queue_add_write(int queue, int fd)
{
    if (!find_slot(queue))
        return -1;
    return watch(queue, EPOLL_CTL_ADD, fd, WRITE_EVENTS, TAG_WRITE);
}

int event_queue_remove_write(int queue, int fd)
{
    if (!find_slot(queue))
        return -1;
    return epoll_ctl(queue, EPOLL_CTL_DEL, fd, nullptr);
}

int event_queue_prepare_timer(int queue)
{
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return -1;
    return timer_of(queue, slot) < 0 ? -1 : 0;
}

int event_queue_add_timer(int queue, int seconds)
{
    if (seconds < 1) {
        errno = EINVAL;
        return -1;
    }
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return -1;
    int timer = timer_of(queue, slot);
    if (timer < 0)
        return -1;
    itimerspec when{};
    when.it_value.tv_sec = seconds;
    return timerfd_settime(timer, 0, &when, nullptr);
}

int event_queue_wait(int queue, queue_event *event)
{
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return -1;
    epoll_event ready[WAIT_EVENTS];
    int n = epoll_wait(queue, ready, WAIT_EVENTS, -1);
    if (n <= 0)
        return n;
    // Signals and the timer go first: a read or write entry that is passed over now is reported
    // again at the next wait, being level-triggered, so a flood of output never holds them back.
    const epoll_event *chosen = &ready[0];
    for (int i = 0; i < n; i++) {
        uint64_t kind = ready[i].data.u64 & ~0xffffffffULL;
        if (kind == TAG_SIGNAL || kind == TAG_TIMER) {
            chosen = &ready[i];
            break;
        }
    }
    uint64_t tag = chosen->data.u64 & ~0xffffffffULL;
    int fd = static_cast<int>(chosen->data.u64 & 0xffffffffULL);
    if (tag == TAG_SIGNAL)
        return read_signal(slot, event);
    if (tag == TAG_TIMER)
        return read_timer(slot, event);
    if (tag == TAG_WRITE) {
        *event = {fd, EVFILT_WRITE, 0, 1};
        return 1;
    }
    // Bytes waiting (perhaps with the writers gone behind them), or only the hang-up.
    *event = {fd, EVFILT_READ, 0, (chosen->events & EPOLLIN) != 0 ? 1 : 0};
    return 1;
}

int event_queue_close(int queue)
{
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return close(queue);
    if (slot->signal_fd >= 0)
        close(slot->signal_fd);
    if (slot->timer_fd >= 0)
        close(slot->timer_fd);
    *slot = {-1, -1, -1, {}};
    return close(queue);
}

int event_queue_restore_sigmask()
{
    if (!mask_saved)
        return 0;
    return sigprocmask(SIG_SETMASK, &mask_before_queue, nullptr);
}
