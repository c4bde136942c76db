#include "platform/append_file.h"

#include "platform/error_codes.h"
#include "platform/place.h"
#include "platform/unique_fd.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t OTHER = 65534;

class AppendFile : public TempDirTest {
protected:
    std::string at(const std::string &name) const
    {
        return dir + "/" + name;
    }

    // "ok" with the descriptor checked (appending, close-on-exec, blocking for a regular file and
    // non-blocking for a FIFO or device) and closed, or the text of the error.
    static std::string result(int fd)
    {
        if (fd < 0)
            return error_text(errno);
        int status = fcntl(fd, F_GETFL);
        int fd_flags = fcntl(fd, F_GETFD);
        struct stat st;
        bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        if ((status & O_APPEND) == 0 || ((status & O_NONBLOCK) != 0) == regular ||
            (status & O_ACCMODE) != O_WRONLY || (fd_flags & FD_CLOEXEC) == 0)
            return "opened with the wrong flags";
        return "ok";
    }

    std::string open_as(const std::string &name, append_kinds kinds)
    {
        return result(open_for_appending(at(name).c_str(), 0600, kinds));
    }

    // True when only root and the effective user can change what stands at the test directory,
    // which the cases that judge a file by its place below it need.
    bool scratch_held() const
    {
        unique_fd fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return fd && directory_place(fd.get()).kind == place_kind::held;
    }
};

const append_kinds REGULAR = append_kinds::regular_only;
const append_kinds ANY = append_kinds::regular_devices_or_fifos;
const std::string OK = "ok";

TEST_F(AppendFile, CreatesAMissingFileWithTheModeAndAppendsToAnExistingOne)
{
    mode_t old = umask(022);
    int fd = open_for_appending(at("new").c_str(), 0666, REGULAR);
    umask(old);
    ASSERT_GE(fd, 0) << error_text(errno);
    ASSERT_EQ(write(fd, "one\n", 4), 4);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(at("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    fd = open_for_appending(at("new").c_str(), 0600, ANY);
    ASSERT_GE(fd, 0) << error_text(errno);
    ASSERT_EQ(write(fd, "two\n", 4), 4);
    close(fd);
    EXPECT_EQ(contents(at("new")), "one\ntwo\n");
    EXPECT_EQ(open_as("missing_dir/new", ANY), error_text(ENOENT));
}

TEST_F(AppendFile, TakesAFileWithOtherLinksOnlyAsTheUsersOwnInAPrivateDirectory)
{
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    write_bytes(at("own"), "");
    ASSERT_EQ(link(at("own").c_str(), at("own_second").c_str()), 0);
    ASSERT_EQ(mkdir(at("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(at("shared").c_str(), 0775), 0);
    write_bytes(at("shared/own"), "");
    ASSERT_EQ(link(at("shared/own").c_str(), at("shared/own_second").c_str()), 0);
    for (append_kinds kinds : {REGULAR, ANY}) {
        EXPECT_EQ(open_as("own", kinds), OK);
        EXPECT_EQ(open_as("shared/own", kinds), error_text(EMLINK));
    }
}

TEST_F(AppendFile, TakesAnotherUsersFileOnlyWithASingleLink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    write_bytes(at("theirs"), "");
    write_bytes(at("theirs_linked"), "");
    ASSERT_EQ(link(at("theirs_linked").c_str(), at("second").c_str()), 0);
    for (const char *name : {"theirs", "theirs_linked"})
        ASSERT_EQ(chown(at(name).c_str(), OTHER, OTHER), 0);
    // A log made for an application's account (a rotated log's "create 0640 app adm").
    ASSERT_EQ(chmod(at("theirs").c_str(), 0640), 0);
    EXPECT_EQ(open_as("theirs", REGULAR), OK);
    EXPECT_EQ(open_as("theirs_linked", REGULAR), error_text(EMLINK));
    // root's own file with two links, in a directory another user can write.
    ASSERT_EQ(mkdir(at("staging").c_str(), 0755), 0);
    ASSERT_EQ(chown(at("staging").c_str(), OTHER, OTHER), 0);
    write_bytes(at("root_file"), "");
    ASSERT_EQ(link(at("root_file").c_str(), at("staging/log").c_str()), 0);
    EXPECT_EQ(open_as("staging/log", ANY), error_text(EMLINK));
    EXPECT_EQ(contents(at("root_file")), "");
}

// A file another account put first where others may write the directory, or where everyone can
// change what stands at its name, is not root's to append to; elsewhere another account's file
// is that account's own log. Nothing is written to a refused file.
TEST_F(AppendFile, RefusesAFilePlantedWhereOthersMayWriteWhateverTheKernelsSettingSays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other accounts";
    if (!scratch_held())
        GTEST_SKIP() << "the scratch directory lies where another account can change it";
    constexpr uid_t THIRD = 65533;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    auto make = [this](const char *name, uid_t owner, mode_t mode) {
        ASSERT_EQ(mkdir(at(name).c_str(), 0700), 0) << name;
        ASSERT_EQ(chown(at(name).c_str(), owner, owner), 0) << name;
        ASSERT_EQ(chmod(at(name).c_str(), mode), 0) << name;
    };
    make("sticky", 0, 01777);
    make("open", 0, 0777);
    make("grouped", 0, 0775);
    make("private", 0, 0755);
    make("others", OTHER, 0755);
    make("others_sticky", OTHER, 01777);
    make("open/thirds", THIRD, 0755);
    const std::string planted = error_text(EPLANTEDFILE);
    struct planted_case {
        const char *name;
        uid_t owner;
        std::string expected;
    };
    const planted_case cases[] = {
        {"sticky/log", OTHER, planted},
        {"sticky/roots", 0, OK},
        {"open/log", OTHER, planted},
        {"grouped/log", OTHER, OK},
        {"private/log", OTHER, OK},
        {"others/log", OTHER, OK},
        {"others/thirds", THIRD, OK},
        {"others_sticky/log", OTHER, OK},
        {"others_sticky/thirds", THIRD, planted},
        // Whoever can write the directory above can put another in place of this one.
        {"open/thirds/log", OTHER, planted},
        {"open/thirds/own", THIRD, OK},
    };
    for (const planted_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(at(c.name), "theirs\n");
        ASSERT_EQ(chown(at(c.name).c_str(), c.owner, c.owner), 0);
        for (append_kinds kinds : {REGULAR, ANY})
            EXPECT_EQ(open_as(c.name, kinds), c.expected);
        EXPECT_EQ(contents(at(c.name)), "theirs\n");
    }
    // Reached through root's own link, the file is judged where it was found.
    ASSERT_EQ(symlink(at("sticky/log").c_str(), at("private/link").c_str()), 0);
    EXPECT_EQ(open_as("private/link", REGULAR), planted);
    // A new file there is root's own.
    EXPECT_EQ(open_as("sticky/new", REGULAR), OK);
}

// A new file gets exactly the mode asked for, less the umask, where another account chose the
// default ACL it would inherit; where only root could have, it inherits as the kernel gives it. An
// existing file keeps its ACL.
TEST_F(AppendFile, ANewFileKeepsNoAclAnotherAccountChose)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a directory of another account";
    if (!scratch_held())
        GTEST_SKIP() << "the scratch directory lies where another account can change it";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("stage").c_str(), 0755), 0);
    ASSERT_EQ(chown(at("stage").c_str(), OTHER, OTHER), 0);
    ASSERT_EQ(mkdir(at("chosen").c_str(), 0755), 0);
    const std::string grant = "-m d:u:65534:rwx,d:m:rwx,d:o:rw";
    if (!set_acl(grant, at("stage")) || !set_acl(grant, at("chosen")))
        GTEST_SKIP() << "needs setfacl (the acl package) and ACLs on the scratch file system";
    write_bytes(at("stage/existing"), "");
    ASSERT_TRUE(set_acl("-m u:65534:rw", at("stage/existing")));
    const std::string existing_acl = extended_acl(at("stage/existing"));
    mode_t old = umask(022);
    for (const char *name : {"stage/log", "chosen/log", "stage/existing"})
        EXPECT_EQ(result(open_for_appending(at(name).c_str(), 0666, REGULAR)), OK) << name;
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(at("stage/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(extended_acl(at("stage/log")), "");
    EXPECT_NE(extended_acl(at("chosen/log")), "");
    EXPECT_EQ(extended_acl(at("stage/existing")), existing_acl);
}

// The read end of a FIFO, open without waiting for a writer, as its reader.
int open_reader(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

TEST_F(AppendFile, TakesARootOrOwnFifoWithAReaderWithoutEverWaiting)
{
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    // No reader: refused at once, never waited for.
    EXPECT_EQ(open_as("fifo", ANY), error_text(ENXIO));
    EXPECT_EQ(open_as("fifo", REGULAR), error_text(EFTYPE));
    int reader = open_reader(at("fifo"));
    ASSERT_GE(reader, 0);
    EXPECT_EQ(open_as("fifo", REGULAR), error_text(EFTYPE));
    int fd = open_for_appending(at("fifo").c_str(), 0600, ANY);
    EXPECT_EQ(result(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1), OK);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "line\n", 5), 5);
        close(fd);
    }
    char buffer[8] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 5);
    close(reader);

    if (geteuid() != 0)
        return;
    ASSERT_EQ(chown(at("fifo").c_str(), OTHER, OTHER), 0);
    EXPECT_EQ(open_as("fifo", ANY), error_text(EPERM));
    reader = open_reader(at("fifo"));
    ASSERT_GE(reader, 0);
    EXPECT_EQ(open_as("fifo", ANY), error_text(EPERM));
    close(reader);
}

TEST_F(AppendFile, RefusesSocketsAndDirectories)
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string_view name = "socket";
    name.copy(address.sun_path, name.size());
    // Bound by its name in the test's directory, whose own path may be longer than a socket
    // address holds (a build tree deep down a packaging test's scratch space).
    const std::filesystem::path previous = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int bound = bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
    std::filesystem::current_path(previous);
    ASSERT_EQ(bound, 0);
    ASSERT_EQ(listen(sock, 1), 0);
    ASSERT_EQ(mkdir(at("directory").c_str(), 0755), 0);
    for (append_kinds kinds : {REGULAR, ANY}) {
        EXPECT_EQ(open_as("socket", kinds), error_text(EFTYPE));
        EXPECT_EQ(open_as("directory", kinds), error_text(EISDIR));
    }
    close(sock);
}

// Whatever refuses a file (its type, its links, a FIFO without a reader, a missing directory),
// the descriptor opened to look at it is closed before the refusal is reported.
TEST_F(AppendFile, LeavesNoDescriptorOpenWhenItRefuses)
{
    // A second name where the group may write: refused once the file is open and looked at.
    ASSERT_EQ(mkdir(at("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(at("shared").c_str(), 0770), 0);
    write_bytes(at("shared/file"), "x");
    ASSERT_EQ(link(at("shared/file").c_str(), at("shared/second").c_str()), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(at("directory").c_str(), 0755), 0);
    const std::vector<int> before = open_descriptors();
    const std::pair<const char *, append_kinds> refused[] = {
        {"shared/second", REGULAR}, {"fifo", ANY},        {"fifo", REGULAR},
        {"directory", REGULAR},     {"no/such", REGULAR},
    };
    for (const auto &[name, kinds] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_for_appending(at(name).c_str(), 0600, kinds), -1);
        EXPECT_EQ(open_descriptors(), before);
    }
    // A FIFO with a reader is opened, then refused by its type.
    int reader = open_reader(at("fifo"));
    ASSERT_GE(reader, 0);
    const std::vector<int> with_reader = open_descriptors();
    EXPECT_EQ(open_for_appending(at("fifo").c_str(), 0600, REGULAR), -1);
    EXPECT_EQ(errno, EFTYPE);
    EXPECT_EQ(open_descriptors(), with_reader);
    close(reader);
}

// A terminal: taken where devices are, and never made the controlling terminal of a process that
// has none (the supervisor before it detaches may be a session leader).
TEST_F(AppendFile, TakesATerminalWithoutMakingItTheControllingOne)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal here: " << error_text(errno);
    std::string terminal = ptsname(master);
    EXPECT_EQ(result(open_for_appending(terminal.c_str(), 0600, REGULAR)), error_text(EFTYPE));
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (setsid() == -1)
            _exit(2);
        int fd = open_for_appending(terminal.c_str(), 0600, ANY);
        if (fd < 0)
            _exit(3);
        // A terminal that is not the caller's controlling one gives ENOTTY here.
        _exit(tcgetsid(fd) == -1 && errno == ENOTTY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(master);
}

} // namespace
