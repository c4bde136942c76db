#include "daemon/signal_policy.h"
#include "daemon/startup_report.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The caller's wait as daemon enters it: SIGHUP and SIGTERM ignored, then held with the others
// that end the wait, the report read from `fd`. For the process that runs it, which it ends.
[[noreturn]] void wait_as_caller(int fd, pid_t detached, bool direct)
{
    set_startup_signals();
    int signal_fd = prepare_startup_wait();
    if (signal_fd == -1)
        _exit(99);
    wait_for_startup_report(fd, signal_fd, detached, direct);
}

// The caller's end of a status pipe, with what the detached side would have sent already in it.
class StartupReport : public testing::Test {
protected:
    int status_pipe[2] = {-1, -1};

    void SetUp() override
    {
        ASSERT_EQ(pipe(status_pipe), 0);
    }
    void TearDown() override
    {
        close(status_pipe[0]);
        if (status_pipe[1] >= 0)
            close(status_pipe[1]);
    }
    // Sends the bytes; `close_after` closes the detached side's end, as its exit or exec does.
    void sent(const std::string &bytes, bool close_after = true)
    {
        ASSERT_EQ(write(status_pipe[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        if (!close_after)
            return;
        close(status_pipe[1]);
        status_pipe[1] = -1;
    }
};

} // namespace

TEST_F(StartupReport, CompletionEndsTheCallerWithStatusZero)
{
    // Supervised, the first byte is enough: the pipe may stay open behind it.
    sent(std::string("\0", 1), false);
    EXPECT_EXIT(wait_as_caller(status_pipe[0], 0, false), testing::ExitedWithCode(0), "^$");
    // Without supervision the exec's close of the pipe follows (the byte above was taken).
    sent(std::string("\0", 1));
    EXPECT_EXIT(wait_as_caller(status_pipe[0], 0, true), testing::ExitedWithCode(0), "^$");
}

TEST_F(StartupReport, AFailureIsPrintedAsSentAndIsTheCallersStatus)
{
    const struct {
        std::string bytes;
        bool direct;
        int status;
    } rows[] = {
        {std::string("\x01") + "daemon: kqueue: Too many open files\n", false, 1},
        {std::string("\x02") + "daemon: ppidfile ``s.pid'': No space left on device\n", false, 2},
        {std::string("\x03") + "daemon: process already running, pid: 4711\n", false, 3},
        // Without supervision a failed exec comes after the completion byte, and after the
        // account was taken when there is one.
        {std::string("\0\x01", 2) + "daemon: cmd: No such file or directory\n", true, 1},
        {std::string("\xff\0\x01", 3) + "daemon: cmd: Permission denied\n", true, 1},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(pipe(status_pipe), 0);
        sent(row.bytes);
        std::string message = row.bytes.substr(row.bytes.find("daemon:"));
        EXPECT_EXIT(wait_as_caller(status_pipe[0], 0, row.direct),
                    testing::ExitedWithCode(row.status), "^" + message + "$");
        close(status_pipe[0]);
    }
    ASSERT_EQ(pipe(status_pipe), 0);
}

TEST_F(StartupReport, APipeClosedWithoutAReportIsAFailure)
{
    sent("");
    for (bool direct : {false, true})
        EXPECT_EXIT(wait_as_caller(status_pipe[0], 0, direct), testing::ExitedWithCode(1),
                    "^unit_tests: detached process ended during start-up\n$");
}

TEST_F(StartupReport, OnceTheAccountIsTakenTheCallerWaitsABoundedTimeForTheExec)
{
    // The account holds the process before its exec: the pipe stays open, nothing more comes.
    sent("\xff", false);
    EXPECT_EXIT(wait_as_caller(status_pipe[0], 0, true), testing::ExitedWithCode(0), "^$");
    // A failure whose message was coming when the time ran out is the caller's status.
    ASSERT_EQ(pipe(status_pipe), 0);
    sent(std::string("\xff\0\x01", 3) + "daemon: cm", false);
    EXPECT_EXIT(wait_as_caller(status_pipe[0], 0, true), testing::ExitedWithCode(1),
                "^daemon: cm$");
}

namespace {

// A stand-in for the detached process: it holds SIGTERM, so that one sent to it stays pending
// where the test can see it, and waits to be killed.
pid_t stand_in()
{
    pid_t pid = fork();
    if (pid == 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        for (;;)
            pause();
    }
    return pid;
}

// True when SIGTERM is pending for the process pid.
bool termination_pending(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    return false;
}

// Runs the caller's wait in a child of its own on a pipe that never reports, the caller's
// ignored signals set first; once it waits, sends it each of `signals` in turn. Returns its wait
// status.
int caller_ended_by(const std::vector<int> &signals, pid_t detached, bool direct,
                    const std::vector<int> &ignored = {})
{
    int report[2], ready[2];
    if (pipe(report) != 0 || pipe(ready) != 0)
        return -1;
    pid_t caller = fork();
    if (caller == 0) {
        for (int signo : ignored)
            signal(signo, SIG_IGN);
        set_startup_signals();
        int signal_fd = prepare_startup_wait();
        // Held from here: a signal sent now waits for the wait.
        if (write(ready[1], "r", 1) != 1 || signal_fd == -1)
            _exit(99);
        wait_for_startup_report(report[0], signal_fd, detached, direct);
    }
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        return -1;
    for (int signo : signals)
        kill(caller, signo);
    int status = 0;
    waitpid(caller, &status, 0);
    for (int fd : {report[0], report[1], ready[0], ready[1]})
        close(fd);
    return status;
}

} // namespace

TEST(StartupWait, ASignalEndsTheCallersWaitAndTheSupervisorAloneIsToldToStop)
{
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
        for (bool direct : {false, true}) {
            pid_t detached = stand_in();
            int status = caller_ended_by({signo}, detached, direct);
            // The caller ends by the signal itself, as an unheld one would have ended it.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo)
                << strsignal(signo) << (direct ? " direct" : " supervised") << " status " << status;
            // Supervised, the supervisor got SIGTERM before the caller ended; a command run
            // directly is left alone.
            EXPECT_EQ(termination_pending(detached), !direct)
                << strsignal(signo) << (direct ? " direct" : " supervised");
            kill(detached, SIGKILL);
            waitpid(detached, nullptr, 0);
        }
    }
}

TEST(StartupWait, ASignalThatDaemonsCallerIgnoredDoesNotEndTheWait)
{
    // As under nohup, and for a background job of a shell: the ignored signal comes first and
    // changes nothing; the next one ends the wait.
    const struct {
        int ignored, sent_first, ending;
    } rows[] = {{SIGHUP, SIGHUP, SIGTERM}, {SIGINT, SIGINT, SIGHUP}, {SIGTERM, SIGTERM, SIGINT}};
    for (const auto &row : rows) {
        pid_t detached = stand_in();
        int status = caller_ended_by({row.sent_first, row.ending}, detached, true, {row.ignored});
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.ending)
            << strsignal(row.ignored) << " ignored: status " << status;
        kill(detached, SIGKILL);
        waitpid(detached, nullptr, 0);
    }
}
