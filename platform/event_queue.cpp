#include "platform/event_queue.h"

#include "platform/keep_errno.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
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
    int rearm_fd;  // read entry last reported with bytes waiting; -1 when none
    sigset_t signals;
};

constexpr int MAX_QUEUES = 4;
constinit queue_slot slots[MAX_QUEUES] = {
    {-1, -1, -1, -1, {}}, {-1, -1, -1, -1, {}}, {-1, -1, -1, -1, {}}, {-1, -1, -1, -1, {}}};

// The mask the process had before any signal entry blocked a signal.
constinit sigset_t mask_before_queue = {};
constinit bool mask_saved = false;

// epoll's user data says which kind of descriptor woke the wait; read entries keep their fd.
constexpr uint64_t TAG_READ = 1ULL << 32;
constexpr uint64_t TAG_SIGNAL = 2ULL << 32;
constexpr uint64_t TAG_TIMER = 3ULL << 32;

queue_slot *find_slot(int queue)
{
    if (queue >= 0)
        for (queue_slot &slot : slots)
            if (slot.epoll_fd == queue)
                return &slot;
    errno = EBADF;
    return nullptr;
}

constexpr uint32_t READ_EVENTS = EPOLLIN | EPOLLRDHUP | EPOLLET;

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

// A Linux pipe whose pages are all taken accepts no write until a page is read empty, so a reader
// that leaves bytes behind may get no further edge: the writer waits for room, the reader for a
// write. Re-arming the entry while bytes are waiting brings the report that more data would bring.
// The hang-up of the last writer is an edge too, and one report may carry it with the bytes in
// front of it: once those are read, re-arming brings the end of file as a report of its own.
void rearm_if_waiting(int queue, queue_slot *slot)
{
    pollfd now = {slot->rearm_fd, POLLIN, 0};
    slot->rearm_fd = -1;
    if (poll(&now, 1, 0) == 1 && (now.revents & (POLLIN | POLLHUP)) != 0)
        watch(queue, EPOLL_CTL_MOD, now.fd, READ_EVENTS, TAG_READ);
}

void report_readable(int fd, queue_event *event)
{
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) < 0)
        *event = {fd, EVFILT_READ, EV_ERROR, errno};
    else
        *event = {fd, EVFILT_READ, 0, waiting};
}

// Blocked signals stay pending even when ignored, which is what lets a signalfd see them. The
// mask from before the first block is the one a child about to run a program gets back.
int block_signal(int signo, sigset_t *before)
{
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, signo);
    if (sigprocmask(SIG_BLOCK, &block, before) < 0)
        return -1;
    if (!mask_saved) {
        mask_before_queue = *before;
        mask_saved = true;
    }
    return 0;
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
    *slot = {fd, -1, -1, -1, {}};
    sigemptyset(&slot->signals);
    return fd;
}

int event_queue_hold_signal(int signo)
{
    sigset_t before;
    return block_signal(signo, &before);
}

int event_queue_add_signal(int queue, int signo)
{
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return -1;
    sigset_t wanted = slot->signals;
    if (sigaddset(&wanted, signo) < 0)
        return -1;
    sigset_t before;
    if (block_signal(signo, &before) < 0)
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

int event_queue_add_read(int queue, int fd)
{
    if (!find_slot(queue))
        return -1;
    return watch(queue, EPOLL_CTL_ADD, fd, READ_EVENTS, TAG_READ);
}

int event_queue_remove_read(int queue, int fd)
{
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return -1;
    if (slot->rearm_fd == fd)
        slot->rearm_fd = -1;
    return epoll_ctl(queue, EPOLL_CTL_DEL, fd, nullptr);
}

int event_queue_add_timer(int queue, int seconds)
{
    queue_slot *slot = find_slot(queue);
    if (!slot)
        return -1;
    if (seconds < 1) {
        errno = EINVAL;
        return -1;
    }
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
    if (slot->rearm_fd >= 0)
        rearm_if_waiting(queue, slot);
    epoll_event ev;
    int n = epoll_wait(queue, &ev, 1, -1);
    if (n <= 0)
        return n;
    uint64_t tag = ev.data.u64 & ~0xffffffffULL;
    int fd = static_cast<int>(ev.data.u64 & 0xffffffffULL);
    if (tag == TAG_SIGNAL)
        return read_signal(slot, event);
    if (tag == TAG_TIMER)
        return read_timer(slot, event);
    report_readable(fd, event);
    if (event->flags == 0 && event->data > 0)
        slot->rearm_fd = fd;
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
    *slot = {-1, -1, -1, -1, {}};
    return close(queue);
}

int event_queue_restore_sigmask()
{
    if (!mask_saved)
        return 0;
    return sigprocmask(SIG_SETMASK, &mask_before_queue, nullptr);
}
