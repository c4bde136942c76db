#include "platform/fd_spawn.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes to the file $REPORT its argument vector, its working directory, its descriptors above 2,
// and which of SIGUSR1, SIGUSR2 and SIGTERM it finds ignored, blocked or caught.
constexpr const char *REPORTER = R"(#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    FILE *report = fopen(getenv("REPORT"), "w");
    for (int i = 0; i < argc; ++i)
        fprintf(report, "%s ", argv[i]);
    char dir[4096];
    fprintf(report, "\n%s\n", getcwd(dir, sizeof dir));
    DIR *fds = opendir("/proc/self/fd");
    struct dirent *entry;
    while ((entry = readdir(fds)) != NULL)
        if (atoi(entry->d_name) > 2 && atoi(entry->d_name) != dirfd(fds) &&
            atoi(entry->d_name) != fileno(report))
            fprintf(report, "fd %s ", entry->d_name);
    closedir(fds);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, NULL, &mask);
    const int signals[] = {SIGUSR1, SIGUSR2, SIGTERM};
    for (int i = 0; i < 3; ++i) {
        struct sigaction action;
        sigaction(signals[i], NULL, &action);
        fprintf(report, "\n%d:%s%s%s", signals[i], action.sa_handler == SIG_IGN ? " ignored" : "",
                sigismember(&mask, signals[i]) ? " blocked" : "",
                action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL ? " caught" : "");
    }
    fclose(report);
    return 7;
}
)";

void ignore_signal(int) {}

class FdSpawn : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(write_bytes(dir + "/reporter.c", REPORTER));
        ASSERT_EQ(system(("cc -o '" + dir + "/reporter' '" + dir + "/reporter.c'").c_str()), 0);
        report = dir + "/report";
        setenv("REPORT", report.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("REPORT");
        TempDirTest::TearDown();
    }
    // Starts the program at path through a descriptor of it, from the working directory work_dir
    // (none for -1), waits for it and returns its wait status; -1 when it could not be started,
    // with the error in start_error.
    int run(const std::string &path, int work_dir, const char *argv0)
    {
        int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        char *argv[] = {const_cast<char *>(argv0), const_cast<char *>("one"), nullptr};
        pid_t pid = 0;
        start_error = fd_spawn(&pid, fd, work_dir, argv, environ);
        close(fd);
        if (start_error != 0)
            return -1;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }

    std::string report;
    int start_error = 0;
};

TEST_F(FdSpawn, TheProgramGetsTheCallersArgumentsDescriptorsAndSignalsButNoHandler)
{
    int kept = open("/dev/null", O_RDONLY); // not close-on-exec: the program gets it
    ASSERT_GE(kept, 0);
    int work_dir = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct sigaction caught {};
    caught.sa_handler = ignore_signal;
    struct sigaction previous[3];
    sigaction(SIGUSR1, nullptr, &previous[0]);
    sigaction(SIGUSR2, nullptr, &previous[1]);
    sigaction(SIGTERM, &caught, &previous[2]);
    signal(SIGUSR1, SIG_IGN);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigset_t mask_before;
    sigprocmask(SIG_BLOCK, &usr2, &mask_before);

    // What the program must find open: every descriptor above 2 that is not close-on-exec.
    std::string inherited;
    for (int fd : open_descriptors())
        if (fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            inherited += "fd " + std::to_string(fd) + " ";
    ASSERT_NE(inherited.find("fd " + std::to_string(kept) + " "), std::string::npos);

    int status = run(dir + "/reporter", work_dir, "given-name");

    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGUSR1, &previous[0], nullptr);
    sigaction(SIGUSR2, &previous[1], nullptr);
    sigaction(SIGTERM, &previous[2], nullptr);
    ASSERT_EQ(start_error, 0) << strerror(start_error);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(contents(report), "given-name one \n" + dir + "\n" + inherited + "\n" +
                                    std::to_string(SIGUSR1) + ": ignored\n" +
                                    std::to_string(SIGUSR2) + ": blocked\n" +
                                    std::to_string(SIGTERM) + ":");
    // The caller's own working directory is not changed.
    char here[4096];
    EXPECT_NE(std::string(getcwd(here, sizeof here)), dir);
    close(work_dir);
    close(kept);
}

TEST_F(FdSpawn, AScriptIsHandedToItsInterpreterThroughTheDescriptorKeptOpenForIt)
{
    ASSERT_NO_FATAL_FAILURE(write_bytes(dir + "/script",
                                        "#!/bin/sh\necho \"$0 $*\" > \"$REPORT\"\n"
                                        "[ -r \"$0\" ] && exit 5\n"));
    ASSERT_EQ(chmod((dir + "/script").c_str(), 0755), 0);
    int status = run(dir + "/script", -1, "given-name");
    ASSERT_EQ(start_error, 0) << strerror(start_error);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    std::string line = contents(report);
    EXPECT_EQ(line.rfind("/dev/fd/", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.find(' ')), " one\n");
}

TEST_F(FdSpawn, AProgramThatCannotStartGivesTheStartsErrorAndLeavesNoProcess)
{
    struct start_row {
        const char *name;
        const char *contents;
        mode_t mode;
        int error;
    };
    const start_row rows[] = {
        {"not-executable", "#!/bin/sh\n", 0644, EACCES},
        {"no-interpreter", "#!/no/such/interpreter\n", 0755, ENOENT},
        {"no-format",
         "\x7f"
         "ELF\x01",
         0755, ENOEXEC},
    };
    for (const start_row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = dir + "/" + row.name;
        ASSERT_NO_FATAL_FAILURE(write_bytes(path, row.contents));
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
        EXPECT_EQ(run(path, -1, row.name), -1);
        EXPECT_EQ(start_error, row.error) << strerror(start_error);
        // The child that could not start was waited for already.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    // A working directory that cannot be entered is the start's error too.
    int file = open((dir + "/not-executable").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(run(dir + "/reporter", file, "reporter"), -1);
    EXPECT_EQ(start_error, ENOTDIR);
    close(file);
}

} // namespace
