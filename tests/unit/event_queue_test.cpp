#include "platform/event_queue.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets a queue and leaves the process's signal mask and dispositions as it found them.
struct EventQueue : testing::Test {
    int queue = -1;
    sigset_t mask_before;

    void SetUp() override
    {
        sigprocmask(SIG_SETMASK, nullptr, &mask_before);
        queue = event_queue_create();
        ASSERT_GE(queue, 0);
    }
    void TearDown() override
    {
        event_queue_close(queue);
        sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    }
    queue_event wait_one()
    {
        queue_event ev{};
        int n;
        do
            n = event_queue_wait(queue, &ev);
        while (n == 0 || (n == -1 && errno == EINTR));
        EXPECT_EQ(n, 1);
        return ev;
    }
    // True when an event is ready right now (the queue descriptor is an epoll instance).
    bool ready()
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(queue, &set);
        timeval none{0, 50000};
        return select(queue + 1, &set, nullptr, nullptr, &none) == 1;
    }
};

} // namespace

TEST_F(EventQueue, ReportsSignalsThatAreIgnored)
{
    signal(SIGUSR1, SIG_IGN);
    ASSERT_EQ(event_queue_add_signal(queue, SIGUSR1), 0);
    ASSERT_EQ(event_queue_add_signal(queue, SIGUSR2), 0);
    kill(getpid(), SIGUSR1);
    queue_event ev = wait_one();
    EXPECT_EQ(ev.filter, EVFILT_SIGNAL);
    EXPECT_EQ(ev.ident, SIGUSR1);
    kill(getpid(), SIGUSR2);
    EXPECT_EQ(wait_one().ident, SIGUSR2);
    EXPECT_FALSE(ready());
    signal(SIGUSR1, SIG_DFL);
}

TEST_F(EventQueue, AnIgnoredSignalHeldBeforeItsEntryExistsIsReportedOnceTheEntryIsAdded)
{
    signal(SIGUSR1, SIG_IGN);
    ASSERT_EQ(event_queue_hold_signal(SIGUSR1), 0);
    kill(getpid(), SIGUSR1);
    ASSERT_EQ(event_queue_add_signal(queue, SIGUSR1), 0);
    queue_event ev = wait_one();
    EXPECT_EQ(ev.filter, EVFILT_SIGNAL);
    EXPECT_EQ(ev.ident, SIGUSR1);
    // Held or not, the mask a child gets back is the one from before.
    ASSERT_EQ(event_queue_restore_sigmask(), 0);
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR1), sigismember(&mask_before, SIGUSR1));
    signal(SIGUSR1, SIG_DFL);
}

TEST_F(EventQueue, TheBlockedSignalsComeBackUnblockedWithTheStartingMask)
{
    ASSERT_EQ(event_queue_add_signal(queue, SIGHUP), 0);
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGHUP));
    ASSERT_EQ(event_queue_restore_sigmask(), 0);
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGHUP));
}

TEST_F(EventQueue, AReadEntryIsLevelTriggeredAndTellsBytesFromTheHangUp)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(event_queue_add_read(queue, p[0]), 0);
    EXPECT_FALSE(ready());
    ASSERT_EQ(write(p[1], "hello", 5), 5);
    queue_event ev = wait_one();
    EXPECT_EQ(ev.filter, EVFILT_READ);
    EXPECT_EQ(ev.ident, p[0]);
    EXPECT_EQ(ev.data, 1);
    // Bytes left unread are reported at every wait, whatever was read in between.
    char buf[16];
    ASSERT_EQ(read(p[0], buf, 2), 2);
    EXPECT_TRUE(ready());
    EXPECT_EQ(wait_one().data, 1);
    ASSERT_EQ(read(p[0], buf, sizeof buf), 3);
    EXPECT_FALSE(ready());
    // Bytes with the writer gone behind them come first, then the hang-up alone, at every wait.
    ASSERT_EQ(write(p[1], "tail", 4), 4);
    close(p[1]);
    EXPECT_EQ(wait_one().data, 1);
    ASSERT_EQ(read(p[0], buf, sizeof buf), 4);
    for (int i = 0; i < 2; i++) {
        ev = wait_one();
        EXPECT_EQ(ev.filter, EVFILT_READ);
        EXPECT_EQ(ev.data, 0);
    }
    EXPECT_EQ(event_queue_remove_read(queue, p[0]), 0);
    close(p[0]);
    EXPECT_FALSE(ready());
}

TEST_F(EventQueue, ASignalIsReportedBeforeAReadEntryThatIsAlwaysReady)
{
    ASSERT_EQ(event_queue_add_signal(queue, SIGUSR1), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(event_queue_add_read(queue, p[0]), 0);
    ASSERT_EQ(write(p[1], "flood", 5), 5);
    EXPECT_EQ(wait_one().filter, EVFILT_READ);
    // The pipe stays ready; the signal sent now is the next event all the same.
    kill(getpid(), SIGUSR1);
    queue_event ev = wait_one();
    EXPECT_EQ(ev.filter, EVFILT_SIGNAL);
    EXPECT_EQ(ev.ident, SIGUSR1);
    EXPECT_EQ(wait_one().filter, EVFILT_READ);
    event_queue_remove_read(queue, p[0]);
    close(p[0]);
    close(p[1]);
}

TEST_F(EventQueue, TheTimerFiresOnceAfterItsSeconds)
{
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    ASSERT_EQ(event_queue_add_timer(queue, 1), 0);
    queue_event ev = wait_one();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_EQ(ev.filter, EVFILT_TIMER);
    EXPECT_EQ(ev.data, 1);
    double waited = static_cast<double>(after.tv_sec - before.tv_sec) +
                    static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_GE(waited, 0.99);
    EXPECT_FALSE(ready());
    EXPECT_EQ(event_queue_add_timer(queue, 0), -1);
}

TEST_F(EventQueue, ExitsFoldedIntoOneSignalAreAllReaped)
{
    ASSERT_EQ(event_queue_add_signal(queue, SIGCHLD), 0);
    constexpr int CHILDREN = 5;
    for (int i = 0; i < CHILDREN; i++)
        if (fork() == 0)
            _exit(0);
    // Let them all end before looking, so their signals fold into one pending SIGCHLD.
    usleep(200000);
    int reaped = 0;
    while (reaped < CHILDREN) {
        queue_event ev = wait_one();
        ASSERT_EQ(ev.ident, SIGCHLD);
        int status;
        while (waitpid(-1, &status, WNOHANG) > 0)
            reaped++;
    }
    EXPECT_EQ(reaped, CHILDREN);
    EXPECT_FALSE(ready());
}

TEST_F(EventQueue, ClosingTheQueueClosesEveryDescriptorBehindIt)
{
    int fds_before = 0, fds_after = 0;
    for (int fd = 0; fd < 1024; fd++)
        fds_before += fcntl(fd, F_GETFD) != -1;
    int second = event_queue_create();
    ASSERT_GE(second, 0);
    ASSERT_EQ(event_queue_add_signal(second, SIGUSR2), 0);
    ASSERT_EQ(event_queue_add_timer(second, 60), 0);
    ASSERT_EQ(event_queue_close(second), 0);
    for (int fd = 0; fd < 1024; fd++)
        fds_after += fcntl(fd, F_GETFD) != -1;
    EXPECT_EQ(fds_after, fds_before);
}

TEST_F(EventQueue, AReaderTakingLessThanEachWriteNeverStallsAWriterOnAFullPipe)
{
    // Writes of a page each, reads of one byte less: the pipe fills up with pages none of which
    // is ever read empty by a single read.
    constexpr size_t TOTAL = 4096 * 256;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(event_queue_add_read(queue, p[0]), 0);
    pid_t writer = fork();
    if (writer == 0) {
        static constinit char page[4096] = {};
        for (size_t done = 0; done < TOTAL; done += sizeof page)
            if (write(p[1], page, sizeof page) != static_cast<ssize_t>(sizeof page))
                _exit(1);
        _exit(0);
    }
    close(p[1]);
    alarm(20); // a stall ends the test instead of hanging it
    // The end of the data, not a hang-up report, ends the loop: the writer's close may come in
    // the same report as its last bytes.
    size_t got = 0;
    while (got < TOTAL) {
        queue_event ev = wait_one();
        ASSERT_EQ(ev.filter, EVFILT_READ);
        if (ev.data == 0)
            continue;
        static constinit char buf[4095] = {};
        ssize_t n = read(p[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    alarm(0);
    EXPECT_EQ(got, TOTAL);
    int status;
    waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
    event_queue_remove_read(queue, p[0]);
    close(p[0]);
}
