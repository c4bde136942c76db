#include "daemon/eventloop.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ChildExit : public TempDirTest {
protected:
    // Runs child_has_exited in a process of its own, whose only children are those `make`
    // forks and which has the pid of the current one stored in the state; the standard error it
    // writes goes to `errors`. Returns the result, or -1 when the process did not end normally.
    template <typename Make>
    int reaped_in_own_process(Make make, std::string *errors)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            supervisor_state state;
            state.child_pid = make();
            _exit(child_has_exited(&state) ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        *errors = contents(dir + "/stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A child that has already ended, waited for until it is a zombie (without reaping it).
pid_t ended_child(int exit_status)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(exit_status);
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return pid;
}

TEST_F(ChildExit, TheCurrentChildsEndIsSeenAndOthersAreReapedOnTheWay)
{
    std::string errors;
    // Another child that ended first is reaped as well; the current one's status is not looked at.
    EXPECT_EQ(reaped_in_own_process(
                  [] {
                      ended_child(0);
                      return ended_child(3);
                  },
                  &errors),
              1);
    EXPECT_EQ(errors, "");
    // Only another child ended: the current one still runs.
    EXPECT_EQ(reaped_in_own_process(
                  [] {
                      // It runs until the process that forked it ends and its pipe closes.
                      int ends[2];
                      if (pipe(ends) != 0)
                          _exit(2);
                      pid_t running = fork();
                      if (running == 0) {
                          char byte;
                          close(ends[1]);
                          _exit(read(ends[0], &byte, 1) == 0 ? 0 : 2);
                      }
                      ended_child(0);
                      return running;
                  },
                  &errors),
              0);
    EXPECT_EQ(errors, "");
}

TEST_F(ChildExit, NoChildLeftOnceTheCurrentOneIsReapedIsNoFailure)
{
    std::string errors;
    EXPECT_EQ(reaped_in_own_process([] { return pid_t{-1}; }, &errors), 0);
    EXPECT_EQ(errors, "");
    // With a current child, finding no child at all is a failure worth a warning.
    EXPECT_EQ(reaped_in_own_process([] { return pid_t{12345678}; }, &errors), 0);
    EXPECT_NE(errors.find("waitpid: "), std::string::npos) << errors;
}

} // namespace
