#include "platform/lock_wait.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long long MILLISECOND = 1'000'000;

class LockWait : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/log";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        close(fd);
        TempDirTest::TearDown();
    }

    std::string path;
    int fd = -1;
};

// Another process holding a lock of the whole file (a read lock on a read-only descriptor is
// enough to keep a writer out) until release is closed; the lock is held once the constructor
// returns.
struct holder {
    pid_t pid;
    int release[2];

    holder(const std::string &path, short type)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            abort();
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            int held = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_WRONLY);
            struct flock lock = {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            if (held < 0 || fcntl(held, F_SETLK, &lock) != 0 || write(ready[1], "r", 1) != 1)
                _exit(1);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char c;
        if (read(ready[0], &c, 1) != 1)
            abort();
        close(ready[0]);
    }
    void let_go()
    {
        if (release[1] >= 0)
            close(release[1]);
        release[1] = -1;
        int status;
        waitpid(pid, &status, 0);
    }
    ~holder()
    {
        let_go();
    }
};

TEST_F(LockWait, AFreeFileIsLockedAtOnceAndNamesNoHolder)
{
    lock_holder found = {true, 1};
    ASSERT_EQ(find_write_lock_holder(fd, &found), 0);
    EXPECT_FALSE(found.held);
    ASSERT_EQ(wait_for_write_lock(fd, monotonic_after(10'000 * MILLISECOND)), 0);
    // Held by this process now: another process asking would be kept out.
    pid_t child = fork();
    if (child == 0) {
        lock_holder seen;
        _exit(find_write_lock_holder(fd, &seen) == 0 && seen.held && seen.pid == getppid() ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LockWait, ALockHeldPastTheDeadlineTimesOutAndItsHolderIsNamed)
{
    for (short type : {short{F_RDLCK}, short{F_WRLCK}}) {
        holder other(path, type);
        lock_holder found = {};
        ASSERT_EQ(find_write_lock_holder(fd, &found), 0);
        EXPECT_TRUE(found.held);
        EXPECT_EQ(found.pid, other.pid);
        struct timespec deadline = monotonic_after(200 * MILLISECOND);
        errno = 0;
        EXPECT_EQ(wait_for_write_lock(fd, deadline), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_LE(nanoseconds_until(deadline), 0) << "returned before the deadline";
    }
}

TEST_F(LockWait, ALockReleasedDuringTheWaitIsTaken)
{
    holder other(path, F_WRLCK);
    pid_t releaser = fork();
    if (releaser == 0) {
        // Lets the holder go once the test's process is queued behind it (a waiting request shows
        // as "->" in /proc/locks), or after ten seconds.
        std::string queued = "-> POSIX  ADVISORY  WRITE " + std::to_string(getppid()) + " ";
        for (int i = 0; i < 1000 && contents("/proc/locks").find(queued) == std::string::npos;
             ++i) {
            struct timespec pause = {0, 10 * MILLISECOND};
            nanosleep(&pause, nullptr);
        }
        close(other.release[1]);
        _exit(0);
    }
    close(other.release[1]);
    other.release[1] = -1;
    EXPECT_EQ(wait_for_write_lock(fd, monotonic_after(30'000 * MILLISECOND)), 0);
    int status;
    waitpid(releaser, &status, 0);
}

TEST_F(LockWait, TheCallersSignalDispositionMaskAndTimerStayAsTheyWere)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGALRM, &ignore, &before), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigset_t mask_before;
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &mask_before), 0);
    struct itimerval caller_timer = {};
    caller_timer.it_value.tv_sec = 1000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &caller_timer, nullptr), 0);

    {
        holder other(path, F_RDLCK);
        errno = 0;
        EXPECT_EQ(wait_for_write_lock(fd, monotonic_after(100 * MILLISECOND)), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
    }

    struct sigaction after;
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigset_t mask_after;
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask_after), 0);
    EXPECT_EQ(sigismember(&mask_after, SIGALRM), 1);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGALRM), 0) << "a tick of the wait left pending";
    struct itimerval timer_after;
    ASSERT_EQ(getitimer(ITIMER_REAL, &timer_after), 0);
    EXPECT_GT(timer_after.it_value.tv_sec, 900);

    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGALRM, &before, nullptr);
}

} // namespace
