#include "platform/pidfile.h"

#include "platform/error_codes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class Pidfile : public TempDirTest {
protected:
    std::string path;

    void SetUp() override
    {
        // A failed assertion in the base only returns from the base; this check stops here too,
        // before path is built from a directory that may not exist.
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/test.pid";
    }
};

// A holder process: takes the pid file, optionally writes after a pause, tells the test through
// ready, and holds the file until release is closed. Returns its pid.
pid_t start_holder(const std::string &path, int write_after_ms, int ready[2], int release[2])
{
    pid_t pid = fork();
    // The parent returns at once, also with -1 when the fork failed; the read in holder then meets
    // end of file and aborts.
    if (pid != 0)
        return pid;
    close(ready[0]);
    // The child must drop its own copy of the writing end, or its read of release would never see
    // end of file.
    close(release[1]);
    pidfh *handle = pidfile_open(path.c_str(), 0600, nullptr);
    if (handle == nullptr)
        _exit(2);
    // Sent after the lock is taken but before any pid is written, so the test can meet a file that
    // is held and still empty.
    if (write(ready[1], "r", 1) != 1)
        _exit(3);
    // A negative pause means the pid is never written; 0 writes it right after the byte.
    if (write_after_ms >= 0) {
        usleep(static_cast<useconds_t>(write_after_ms) * 1000);
        pidfile_write(handle);
    }
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    pidfile_remove(handle);
    _exit(0);
}

struct holder {
    int ready[2];
    int release[2];
    pid_t pid;

    holder(const std::string &path, int write_after_ms)
    {
        if (pipe(ready) != 0 || pipe(release) != 0)
            abort();
        pid = start_holder(path, write_after_ms, ready, release);
        // With this copy closed, a child that dies before its byte gives the read below end of
        // file instead of a wait without end.
        close(ready[1]);
        close(release[0]);
        char c;
        if (read(ready[0], &c, 1) != 1)
            abort();
    }
    ~holder()
    {
        // Closing this end stops the child's read loop, so it must come before waitpid, which
        // would otherwise wait for a child that waits for us.
        close(release[1]);
        close(ready[0]);
        int status;
        waitpid(pid, &status, 0);
    }
};

} // namespace

TEST_F(Pidfile, CreatesALockedPrivateCloseOnExecFileAndWritesThePidWithANewline)
{
    mode_t old_mask = umask(022);
    pidfh *handle = pidfile_open(path.c_str(), 0600, nullptr);
    umask(old_mask);
    ASSERT_NE(handle, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    int fd = pidfile_fileno(handle);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(contents(path), "");
    EXPECT_EQ(pidfile_write(handle), 0);
    EXPECT_EQ(contents(path), std::to_string(getpid()) + "\n");
    EXPECT_EQ(pidfile_remove(handle), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

// Another account's default ACL on its directory would give it the pid file root makes there.
TEST_F(Pidfile, ANewFileInAnotherAccountsDirectoryKeepsNoAclItInherited)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a directory of another account";
    std::string stage = dir + "/stage";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
    ASSERT_EQ(chown(stage.c_str(), 65534, 65534), 0);
    if (!set_acl("-m d:u:65534:rwx,d:m:rwx,d:o:rw", stage))
        GTEST_SKIP() << "needs setfacl (the acl package) and ACLs on the scratch file system";
    path = stage + "/app.pid";
    mode_t old_mask = umask(077);
    pidfh *handle = pidfile_open(path.c_str(), 0644, nullptr);
    umask(old_mask);
    ASSERT_NE(handle, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(extended_acl(path), "");
    EXPECT_EQ(pidfile_remove(handle), 0);
}

TEST_F(Pidfile, WritingReplacesLongerContent)
{
    pidfh *handle = pidfile_open(path.c_str(), 0600, nullptr);
    ASSERT_NE(handle, nullptr);
    // Twenty digits and a newline, longer than a pid's line, so a write that did not shorten the
    // file would leave some digits behind.
    ASSERT_EQ(write(pidfile_fileno(handle), "12345678901234567890\n", 21), 21);
    EXPECT_EQ(pidfile_write(handle), 0);
    EXPECT_EQ(contents(path), std::to_string(getpid()) + "\n");
    pidfile_remove(handle);
}

TEST_F(Pidfile, AParentAndItsChildBothWritingTheChildsPidNeverShowAnEmptyFile)
{
    pidfh *handle = pidfile_open(path.c_str(), 0600, nullptr);
    ASSERT_NE(handle, nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child writes its own pid again and again, as each child does before its command.
        close(ready[0]);
        for (int i = 0; i < 20000; i++) {
            pidfile_write(handle);
            if (i == 0 && write(ready[1], "r", 1) != 1)
                _exit(3);
        }
        _exit(0);
    }
    close(ready[1]);
    // Both processes write the same text, so whichever write comes last, a reader must find the
    // child's whole pid. Writing here and then waiting for the child's byte makes sure that both
    // have written before the first read.
    EXPECT_EQ(pidfile_write_pid(handle, child), 0);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const std::string want = std::to_string(child) + "\n";
    int status;
    // Read while the child writes; the parent writes between the reads too.
    for (int reads = 0; waitpid(child, &status, WNOHANG) == 0; reads++) {
        ASSERT_EQ(contents(path), want) << "after " << reads << " reads";
        if (reads % 16 == 0) {
            ASSERT_EQ(pidfile_write_pid(handle, child), 0);
        }
    }
    EXPECT_EQ(contents(path), want);
    pidfile_remove(handle);
}

TEST_F(Pidfile, AFileLeftByAHolderThatIsGoneIsTakenAndEmptied)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(fd, "99999\n", 6), 6);
    close(fd);
    pid_t other = 0;
    pidfh *handle = pidfile_open(path.c_str(), 0600, &other);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(contents(path), "");
    pidfile_remove(handle);
}

TEST_F(Pidfile, AHeldFileReportsEexistWithTheHoldersPidAndStaysUntouched)
{
    holder other(path, 0);
    // The holder writes right after telling us it holds the file; the open waits for it.
    pid_t found = 0;
    errno = 0;
    EXPECT_EQ(pidfile_open(path.c_str(), 0600, &found), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(found, other.pid);
    EXPECT_EQ(contents(path), std::to_string(other.pid) + "\n");
}

TEST_F(Pidfile, AHolderThatHasNotWrittenYetIsWaitedFor)
{
    // The byte on ready comes before the 150 ms pause, so the open finds the file locked and
    // normally still empty, and has to wait for the pid.
    holder other(path, 150);
    pid_t found = 0;
    EXPECT_EQ(pidfile_open(path.c_str(), 0600, &found), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(found, other.pid);
}

TEST_F(Pidfile, AHolderThatNeverWritesIsStillReportedAsHolding)
{
    holder other(path, -1);
    pid_t found = 0;
    EXPECT_EQ(pidfile_open(path.c_str(), 0600, &found), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // found started as 0, so the -1 was stored by the open: the file is held, but the pid is
    // unknown.
    EXPECT_EQ(found, -1);
}

TEST_F(Pidfile, TheLockSurvivesAForkWhoseParentEnds)
{
    // As in daemon(3): the process that took the file forks and ends; the child holds on. The
    // child is no longer the test's to reap, so it holds on only until it reads the end of hold,
    // which comes when the test closes its end or ends in any way (a failed assertion included),
    // and it keeps none of the test's output open.
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_t taker = fork();
    if (taker == 0) {
        close(ready[0]);
        close(hold[1]);
        int null = open("/dev/null", O_RDWR);
        if (null == -1 || dup2(null, 0) == -1 || dup2(null, 1) == -1 || dup2(null, 2) == -1)
            _exit(4);
        pidfh *handle = pidfile_open(path.c_str(), 0600, nullptr);
        if (handle == nullptr)
            _exit(2);
        if (fork() != 0)
            _exit(0);
        pidfile_write(handle);
        if (write(ready[1], "r", 1) != 1)
            _exit(3);
        char end;
        while (read(hold[0], &end, 1) == -1 && errno == EINTR) {
        }
        _exit(0);
    }
    close(hold[0]);
    struct HeldUntilTheEnd {
        int fd;
        ~HeldUntilTheEnd()
        {
            close(fd);
        }
    } held{hold[1]};
    close(ready[1]);
    int status;
    ASSERT_EQ(waitpid(taker, &status, 0), taker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    pid_t found = 0;
    EXPECT_EQ(pidfile_open(path.c_str(), 0600, &found), nullptr);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_GT(found, 0);
    EXPECT_NE(found, taker);
    kill(found, SIGKILL);
}

TEST_F(Pidfile, ARelativePathIsRemovedAfterTheWorkingDirectoryChanged)
{
    // The working directory belongs to the whole process, so it is saved here, in memory that
    // getcwd allocates, and restored for the tests that follow.
    char *old_cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir("elsewhere", 0700), 0);
    pidfh *handle = pidfile_open("test.pid", 0600, nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(chdir("elsewhere"), 0);
    // The same relative name now leads to this file; a removal that looked the name up from the
    // current directory would take it instead.
    int decoy = open("test.pid", O_WRONLY | O_CREAT, 0600);
    close(decoy);
    EXPECT_EQ(pidfile_remove(handle), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(access("test.pid", F_OK), 0);
    ASSERT_EQ(chdir(old_cwd), 0);
    free(old_cwd);
}

TEST_F(Pidfile, RemovingLeavesAFileThatTookTheNameAlone)
{
    pidfh *handle = pidfile_open(path.c_str(), 0600, nullptr);
    ASSERT_NE(handle, nullptr);
    // The handle still refers to the unlinked file, while the name goes to a new one with its own
    // inode, so the name alone cannot tell what to remove.
    ASSERT_EQ(unlink(path.c_str()), 0);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(fd, "1\n", 2), 2);
    close(fd);
    pidfile_remove(handle);
    EXPECT_EQ(contents(path), "1\n");
}

TEST_F(Pidfile, ARemovedFileCanBeTakenAgain)
{
    pidfh *first = pidfile_open(path.c_str(), 0600, nullptr);
    ASSERT_NE(first, nullptr);
    pidfile_remove(first);
    pidfh *second = pidfile_open(path.c_str(), 0600, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    pidfile_remove(second);
}

TEST_F(Pidfile, AnExistingNameThatIsNotAPlainFileOfOurOwnIsRefusedAndLeftAsItIs)
{
    struct refusal {
        const char *name;
        int error;
        // Plants the name at path, with victim (holding "keep\n") beside it; false to skip.
        bool (*plant)(const std::string &path, const std::string &victim);
    };
    const refusal cases[] = {
        {"a symbolic link, never followed", ELOOP,
         [](const std::string &p, const std::string &v) {
             return symlink(v.c_str(), p.c_str()) == 0;
         }},
        {"a second name of a file", EMLINK,
         [](const std::string &p, const std::string &v) {
             return link(v.c_str(), p.c_str()) == 0;
         }},
        {"a named pipe", EFTYPE,
         [](const std::string &p, const std::string &) {
             return mkfifo(p.c_str(), 0666) == 0;
         }},
        {"another user's file", EPERM,
         [](const std::string &p, const std::string &) {
             // Another than the one the test runs as, which may be nobody's.
             uid_t other = geteuid() == 65534 ? 65533 : 65534;
             int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0666);
             // Giving a file away needs privilege, so an ordinary user gets false here and the
             // case is skipped.
             bool ok = fd >= 0 && write(fd, "keep\n", 5) == 5 && fchown(fd, other, other) == 0;
             close(fd);
             return ok;
         }},
    };
    std::string victim = dir + "/victim";
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        write_bytes(victim, "keep\n");
        if (!c.plant(path, victim)) {
            // Root is expected to manage every case, so a name that could not be planted is a
            // failure only there.
            EXPECT_NE(geteuid(), 0u) << "could not plant the name";
            continue;
        }
        struct stat before, after;
        // lstat looks at the link itself; stat would follow it to victim and miss a link that was
        // replaced.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        errno = 0;
        EXPECT_EQ(pidfile_open(path.c_str(), 0600, nullptr), nullptr);
        EXPECT_EQ(errno, c.error);
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(contents(victim), "keep\n");
    }
}

TEST_F(Pidfile, OtherFailuresKeepTheirErrorCode)
{
    std::string missing = dir + "/no/such/dir.pid";
    errno = 0;
    EXPECT_EQ(pidfile_open(missing.c_str(), 0600, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A refused or held file closes both the file and its directory; a removal closes both as well.
TEST_F(Pidfile, LeavesNoDescriptorOpenWhenRefusedOrRemoved)
{
    std::string victim = dir + "/victim";
    write_bytes(victim, "keep\n");
    std::string missing = dir + "/no/such/dir.pid";
    const std::vector<int> before = open_descriptors();
    {
        // A holder keeps two pipe ends open in the test itself, so the comparison needs a list
        // taken after it starts. Its destructor closes both, and the list from before holds again.
        holder other(path, 0);
        const std::vector<int> with_holder = open_descriptors();
        EXPECT_EQ(pidfile_open(path.c_str(), 0600, nullptr), nullptr);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(open_descriptors(), with_holder);
    }
    const std::pair<const char *, std::function<bool()>> refusals[] = {
        {"a symbolic link",
         [&] {
             return symlink(victim.c_str(), path.c_str()) == 0;
         }},
        {"a second name",
         [&] {
             return link(victim.c_str(), path.c_str()) == 0;
         }},
        {"a named pipe",
         [&] {
             return mkfifo(path.c_str(), 0600) == 0;
         }},
    };
    for (const auto &[what, plant] : refusals) {
        SCOPED_TRACE(what);
        unlink(path.c_str());
        ASSERT_TRUE(plant());
        EXPECT_EQ(pidfile_open(path.c_str(), 0600, nullptr), nullptr);
        EXPECT_EQ(open_descriptors(), before);
    }
    EXPECT_EQ(pidfile_open(missing.c_str(), 0600, nullptr), nullptr);
    EXPECT_EQ(open_descriptors(), before);
    // The last case left its named pipe at path, which would be refused again.
    unlink(path.c_str());
    pidfh *handle = pidfile_open(path.c_str(), 0600, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pidfile_remove(handle), 0);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(PidfileNoHandle, WriteAndRemoveDoNothingAndFilenoFails)
{
    // Writing and removing succeed with a null handle, so a caller without a pid file can make
    // both calls unchecked; only pidfile_fileno reports an error.
    EXPECT_EQ(pidfile_write(nullptr), 0);
    EXPECT_EQ(pidfile_remove(nullptr), 0);
    errno = 0;
    EXPECT_EQ(pidfile_fileno(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}
