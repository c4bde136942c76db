/*
 * Runs the child side of the supervisor in real processes: connecting the output pipe, executing
 * the command, and ending on failure. Successful launches are forked by hand and judged by the
 * exit status and by what the command wrote to the pipe or to files. Failures run inside
 * EXPECT_EXIT, which forks too and matches both the status and the whole error text. Each test
 * builds its own supervisor_state, and the command in it points into strings the test must keep
 * alive until the child has executed it.
 */
#include "daemon/child_launch.h"
#include "daemon/terminate.h"
#include "platform/pidfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class ChildLaunch : public TempDirTest {
protected:
    std::string file(const char *name) const
    {
        return dir + "/" + name;
    }
};

// What one child left behind. The status is the raw value from waitpid, to be read with WIFEXITED
// and WEXITSTATUS.
struct child_result {
    std::string pipe_output;
    std::string stdout_output;
    std::string stderr_output;
    int status;
};

void redirect(int target, const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The duplicate does not carry close-on-exec, so the command started later still writes to
    // this file.
    dup2(fd, target);
    close(fd);
}

// Forks like the supervisor does: the child's standard output and error go to files (standing in
// for the supervisor's own), the child runs attach_child_output; the pipe is read to its end.
child_result run_attached(supervisor_state *state, const std::string &dir)
{
    if (pipe(state->pipe_fd) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        redirect(STDOUT_FILENO, dir + "/stdout");
        redirect(STDERR_FILENO, dir + "/stderr");
        // Ends in the command or in an exit, so the child does not run on into the parent's part
        // below.
        attach_child_output(state);
    }
    // The read ends only when no write end is open any more, so the parent has to give up its own
    // copy first.
    close(state->pipe_fd[1]);
    child_result result;
    // Reading comes before waiting: a child that filled the pipe would block on its write and
    // never exit if the parent waited first.
    result.pipe_output = read_all(state->pipe_fd[0]);
    close(state->pipe_fd[0]);
    waitpid(pid, &result.status, 0);
    result.stdout_output = contents(dir + "/stdout");
    result.stderr_output = contents(dir + "/stderr");
    return result;
}

// Builds the argument array for exec, ended by a null pointer. The pointers lead into the strings
// of list, so list must not be changed or destroyed while the array is in use, and pointers must
// come in empty because entries are appended.
char **words(std::vector<std::string> &list, std::vector<char *> &pointers)
{
    for (std::string &word : list)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

} // namespace

TEST_F(ChildLaunch, TheMaskChoosesWhichStreamsGoIntoThePipe)
{
    struct row {
        // Bit 1 sends standard output into the pipe and bit 2 standard error; a stream whose bit
        // is clear stays where it was. Mask 1 thus gives "out" in the pipe and "err" in the
        // supervisor's own error stream.
        int mask;
        const char *pipe_output;
        const char *stdout_output;
        const char *stderr_output;
    };
    const row rows[] = {
        {3, "out\nerr\n", "", ""},
        {1, "out\n", "", "err\n"},
        {2, "err\n", "out\n", ""},
        {0, "", "out\n", "err\n"},
    };
    for (const row &r : rows) {
        std::vector<std::string> list = {"sh", "-c", "echo out; echo err >&2"};
        std::vector<char *> pointers;
        supervisor_state state;
        state.command = words(list, pointers);
        state.output_mask = r.mask;
        child_result result = run_attached(&state, dir);
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << r.mask;
        EXPECT_EQ(result.pipe_output, r.pipe_output) << r.mask;
        EXPECT_EQ(result.stdout_output, r.stdout_output) << r.mask;
        EXPECT_EQ(result.stderr_output, r.stderr_output) << r.mask;
    }
}

TEST_F(ChildLaunch, TheCommandInheritsNeitherTheQueueNorThePipeEndsItDoesNotUse)
{
    // Any open descriptor can play the queue. It is opened without close-on-exec, so it would
    // reach the command unless the child closes it.
    int queue = open("/dev/null", O_RDONLY);
    ASSERT_GE(queue, 0);
    // The shell's $0 and $1: the queue's and the read end's numbers, checked from inside.
    std::vector<std::string> list = {"sh", "-c",
                                     "for f in \"$0\" \"$1\" \"$2\"; do "
                                     "[ -e /proc/$$/fd/$f ] && echo leaked $f; done; echo done"};
    supervisor_state state;
    state.event_queue = queue;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe made for the child takes the same lowest free numbers; the command is told them.
    close(fds[0]);
    close(fds[1]);
    // These become $0, $1 and $2 of the shell, so they must be added before words() takes its
    // pointers.
    list.push_back(std::to_string(queue));
    list.push_back(std::to_string(fds[0]));
    list.push_back(std::to_string(fds[1]));
    std::vector<char *> pointers;
    state.command = words(list, pointers);
    child_result result = run_attached(&state, dir);
    // Confirms the predicted numbers. Had the pipe landed on others, the shell would have looked
    // at the wrong descriptors and its "done" would prove nothing.
    ASSERT_EQ(state.pipe_fd[0], fds[0]);
    ASSERT_EQ(state.pipe_fd[1], fds[1]);
    // A leaked descriptor would add a line before "done". The text arrives through the pipe
    // because output_mask, left at its default, includes standard output.
    EXPECT_EQ(result.pipe_output, "done\n");
    close(queue);
}

TEST_F(ChildLaunch, AFailedAttachmentEndsTheChildWithStatusOne)
{
    std::vector<std::string> list = {"true"};
    std::vector<char *> pointers;
    supervisor_state state;
    state.command = words(list, pointers);
    state.pipe_fd[0] = -1;
    // Neither number is an open descriptor, so dup2 fails with EBADF before any command runs.
    state.pipe_fd[1] = 1000;
    EXPECT_EXIT(attach_child_output(&state), testing::ExitedWithCode(1),
                "^unit_tests: dup2: Bad file descriptor\n$");
}

TEST_F(ChildLaunch, TheChildWritesItsPidThroughTheInheritedHandle)
{
    pidfh *handle = pidfile_open(file("child.pid").c_str(), 0600, nullptr);
    ASSERT_NE(handle, nullptr);
    // The shell copies the pid file, $0, into the file "seen", $1, and then appends its own pid.
    std::vector<std::string> list = {"sh", "-c", "cat \"$0\" > \"$1\"; echo $$ >> \"$1\"",
                                     file("child.pid"), file("seen")};
    std::vector<char *> pointers;
    supervisor_state state;
    state.command = words(list, pointers);
    state.child_pidfile_handle = handle;
    pid_t pid = fork();
    if (pid == 0)
        exec_command(&state);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One line comes from the pid file and one from the shell's $$. Both equal the pid fork
    // returned because exec keeps the process and only replaces its program.
    std::string me = std::to_string(pid) + "\n";
    // The pid is in the file before the command starts, and is the command's own.
    EXPECT_EQ(contents(file("seen")), me + me);
    // The parent still has its copy of the handle after the child has used the inherited one.
    pidfile_remove(handle);
}

TEST_F(ChildLaunch, TheCommandStartsWithHangupAndTerminationAtTheirDefaults)
{
    std::vector<std::string> list = {"grep", "^SigIgn", "/proc/self/status"};
    std::vector<char *> pointers;
    supervisor_state state;
    state.command = words(list, pointers);
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, unlike one with a handler, so the command
        // would inherit both settings if exec_command did not reset them.
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        int fd = open(file("status").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        exec_command(&state);
    }
    int status;
    waitpid(pid, &status, 0);
    std::string text = contents(file("status"));
    ASSERT_EQ(text.rfind("SigIgn:", 0), 0u) << text;
    // Skips the seven characters of "SigIgn:"; stoull passes over the white space and reads the
    // mask as hexadecimal.
    const unsigned long long ignored = std::stoull(text.substr(7), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGHUP, 1, is 0x1 and SIGTERM, 15, is 0x4000, so neither
    // bit of 0x4001 may be set.
    EXPECT_EQ(ignored & ((1ull << (SIGHUP - 1)) | (1ull << (SIGTERM - 1))), 0u) << text;
}

TEST_F(ChildLaunch, ACommandThatCannotBeRunEndsWithItsNameAndTheErrorText)
{
    std::vector<std::string> list = {"no-such-command-anywhere", "arg"};
    std::vector<char *> pointers;
    supervisor_state state;
    state.command = words(list, pointers);
    // Searched along directories anyone may search: one the account cannot enter would make the
    // search fail with "Permission denied" instead.
    EXPECT_EXIT(
        {
            setenv("PATH", "/usr/bin:/bin", 1);
            exec_command(&state);
        },
        testing::ExitedWithCode(1),
        "^unit_tests: no-such-command-anywhere: No such file or directory\n$");
}

TEST_F(ChildLaunch, AnUnknownAccountEndsTheChildWithStatusOne)
{
    std::vector<std::string> list = {"true"};
    std::vector<char *> pointers;
    supervisor_state state;
    state.command = words(list, pointers);
    state.user = "no-such-user-here";
    // The command itself would exit with 0, so status 1 shows that the failed account lookup
    // stopped the launch before it.
    EXPECT_EXIT(exec_command(&state), testing::ExitedWithCode(1),
                "^unit_tests: unknown user: no-such-user-here\n$");
}

TEST_F(ChildLaunch, AnAccountThatCannotBeTakenOnEndsTheChildWithStatusOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become unprivileged first";
    passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    // getpwnam may return static storage that a later lookup overwrites, so the ids are copied out
    // now.
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    std::vector<std::string> list = {"true"};
    std::vector<char *> pointers;
    supervisor_state state;
    state.command = words(list, pointers);
    state.user = "root";
    // Groups go first and the user id last, since a process that has given up root may no longer
    // change its groups. Status 9 keeps a failed preparation apart from the expected status 1.
    EXPECT_EXIT(
        {
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                _exit(9);
            exec_command(&state);
        },
        testing::ExitedWithCode(1), "^unit_tests: failed to set user environment\n$");
}

TEST_F(ChildLaunch, TerminatingReleasesEverythingAndEndsWithStatusOne)
{
    supervisor_state state;
    state.child_pidfile_handle = pidfile_open(file("c.pid").c_str(), 0600, nullptr);
    state.supervisor_pidfile_handle = pidfile_open(file("s.pid").c_str(), 0600, nullptr);
    ASSERT_NE(state.child_pidfile_handle, nullptr);
    ASSERT_NE(state.supervisor_pidfile_handle, nullptr);
    // Every descriptor in the state is a real open one, so the release has something to close in
    // each place.
    state.output_file_fd = open("/dev/null", O_WRONLY);
    state.event_queue = open("/dev/null", O_RDONLY);
    ASSERT_EQ(pipe(state.pipe_fd), 0);
    state.use_syslog = true;
    // The pattern "^$" demands that termination writes nothing to standard error.
    EXPECT_EXIT(daemon_terminate(&state), testing::ExitedWithCode(1), "^$");
    // Memory and descriptors of the exiting child are its own, but the file system is shared, so
    // the removal of both pid files is visible here.
    EXPECT_EQ(access(file("c.pid").c_str(), F_OK), -1);
    EXPECT_EQ(access(file("s.pid").c_str(), F_OK), -1);
    // The death test ran in a child: this process still has the handles to release.
    pidfile_remove(state.child_pidfile_handle);
    pidfile_remove(state.supervisor_pidfile_handle);
    close(state.output_file_fd);
    close(state.event_queue);
    close(state.pipe_fd[0]);
    close(state.pipe_fd[1]);
}
