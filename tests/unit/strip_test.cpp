#include "install/strip.h"

#include "install/file_job.h"
#include "install/path_buffer.h"
#include "install/settings.h"
#include "install/stripped_compare.h"
#include "install/temporary.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool has_symbol_table(const std::string &path)
{
    return run_output("readelf -S '" + path + "'").find(".symtab") != std::string::npos;
}

bool exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

void write_text(const std::string &path, const std::string &text, mode_t mode)
{
    ASSERT_NO_FATAL_FAILURE(write_bytes(path, text));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Writes its arguments, one a line, to $STRIP_LOG and exits with $STRIP_STATUS; unlike a script it
// also shows the first element of its argument vector.
constexpr const char *RECORDING_STRIP = R"(#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv)
{
    const char *log = getenv("STRIP_LOG");
    if (log != NULL) {
        FILE *file = fopen(log, "w");
        for (int i = 0; i < argc; ++i)
            fprintf(file, "%s\n", argv[i]);
        fclose(file);
    }
    const char *status = getenv("STRIP_STATUS");
    return status != NULL ? atoi(status) : 0;
}
)";

// Strips path, open as fd, as install_one does for a temporary in the target's directory (no
// private directory): the job names the file by path and by its last name in its directory.
int strip_file(const char *path, int fd, const char *separate_source)
{
    file_job job{};
    job.target_fd = job.source_fd = job.work_fd = job.private_fd = -1;
    EXPECT_EQ(join_path(job.temp_name, {path}), 0);
    char *slash = strrchr(job.temp_name, '/');
    job.temp_base = slash != nullptr ? slash + 1 : job.temp_name;
    std::string directory = slash != nullptr ? std::string(job.temp_name, slash) : ".";
    job.dir_fd = job.temp_dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    job.temp_fd = fd;
    int result = strip_target(&job, separate_source);
    close(job.dir_fd);
    return result;
}

// The sanitizers' leak check at exit needs a thread of its own.
void allow_processes_again()
{
    struct rlimit limit;
    getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NPROC, &limit);
}

// As the account nobody, allowed no further processes, strips path in place.
void strip_without_processes(const char *path, int fd)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(2);
    struct rlimit limit;
    getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_NPROC, &limit);
    atexit(allow_processes_again);
    strip_file(path, fd, nullptr);
}

class StripTest : public TempDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        const char *path = getenv("PATH");
        saved_path = path != nullptr ? path : "/usr/bin:/bin";
        unsetenv("STRIPBIN");
        unsetenv("STRIPPROG");
        writable_settings.digest = DIGEST_NONE;
        writable_settings.safe_copy = false;
        job.dir_fd = job.target_fd = job.source_fd = job.temp_fd = job.work_fd = -1;
    }
    void TearDown() override
    {
        unsetenv("STRIPBIN");
        setenv("PATH", saved_path.c_str(), 1);
        writable_settings.digest = DIGEST_NONE;
        writable_settings.safe_copy = false;
        if (temp_fd != -1)
            close(temp_fd);
        for (int fd : {job.temp_fd, job.work_fd})
            if (fd != -1)
                close(fd);
        if (job.dir_fd != -1)
            close(job.dir_fd);
        free(job.digest_text);
        temporary_gone();
        TempDirTest::TearDown();
    }

    // A small program with its symbol table, built by the machine's compiler.
    std::string build_program(const char *name)
    {
        std::string source = dir + "/" + name + ".c";
        std::string program = dir + "/" + name;
        write_text(source,
                   "static int helper_symbol(int x) { return x * 2; }\n"
                   "int main(int argc, char **argv) { (void)argv; return helper_symbol(argc) - 2 * "
                   "argc; }\n",
                   0644);
        EXPECT_EQ(system(("gcc -g -O0 -o '" + program + "' '" + source + "'").c_str()), 0);
        EXPECT_TRUE(has_symbol_table(program)) << "the compiler left no symbol table";
        return program;
    }

    // Creates the temporary file the installer would strip into, as temp_name and temp_fd, and
    // registers it as the run's temporary, as the installer does.
    void make_temporary()
    {
        std::string pattern = dir + "/INS@XXXXXX";
        temp_fd = mkstemp(pattern.data());
        ASSERT_NE(temp_fd, -1);
        temp_name = pattern;
        temporary_created(AT_FDCWD, temp_name.c_str());
    }

    // Hands the temporary to job as install_one holds it once the strip program has run, in the
    // test directory's descriptor, with a copy of digest_text (the copy's digest) or none. The job
    // owns the descriptor from then on.
    void hand_temporary_to_job(const char *digest_text)
    {
        ASSERT_NO_FATAL_FAILURE(make_job(dir, temp_name.substr(dir.size() + 1)));
        job.digest_text = digest_text != nullptr ? strdup(digest_text) : nullptr;
    }

    // Fills job for the file name in the directory at directory_path, taking over temp_fd.
    void make_job(const std::string &directory_path, const std::string &name)
    {
        job.dir_fd = job.temp_dir_fd =
            open(directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_NE(job.dir_fd, -1);
        job.private_fd = -1;
        ASSERT_EQ(join_path(job.temp_name, {directory_path, "/", name}), 0);
        job.temp_base = job.temp_name + directory_path.size() + 1;
        ASSERT_EQ(join_path(job.target, {dir, "/target"}), 0);
        job.temp_fd = temp_fd;
        temp_fd = -1;
    }

    // Puts a shell script in the test directory and names it in STRIPBIN.
    std::string use_script(const char *name, const std::string &body)
    {
        std::string path = dir + "/" + name;
        write_text(path, "#!/bin/sh\n" + body + "\n", 0755);
        setenv("STRIPBIN", path.c_str(), 1);
        return path;
    }

    // A regular file to strip from, made on first use in the test's directory, where no one but
    // this user may change what its name leads to (so the program is handed the name).
    const char *a_source()
    {
        if (source_path.empty()) {
            source_path = dir + "/source";
            write_text(source_path, "not a program\n", 0644);
        }
        return source_path.c_str();
    }

    std::string saved_path;
    std::string source_path;
    std::string temp_name;
    int temp_fd = -1;
    // What install_one would hand to recheck_stripped; its descriptors -1 until make_job.
    file_job job{};
};

TEST_F(StripTest, TheRealStripWritesTheStrippedSourceIntoTheTemporary)
{
    std::string program = build_program("prog");
    make_temporary();
    writable_settings.digest = DIGEST_SHA256;
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, program.c_str()), 1);
    EXPECT_FALSE(has_symbol_table(temp_name));
    EXPECT_TRUE(has_symbol_table(program)) << "the source was changed";
    EXPECT_NE(run_output("nm '" + temp_name + "' 2>&1").find("no symbols"), std::string::npos);
    // The file the strip program left is accepted and digested.
    ASSERT_NO_FATAL_FAILURE(hand_temporary_to_job(nullptr));
    recheck_stripped(&job);
    ASSERT_NE(job.digest_text, nullptr);
    EXPECT_EQ(job.digest_text, first_word_of("sha256sum '" + temp_name + "'"));
    EXPECT_NE(first_word_of("sha256sum '" + program + "'"), job.digest_text);
}

TEST_F(StripTest, TheRealStripStripsInPlaceAndTheDigestIsThatOfTheStrippedFile)
{
    std::string program = build_program("prog");
    make_temporary();
    ASSERT_EQ(system(("cp '" + program + "' '" + temp_name + "'").c_str()), 0);
    writable_settings.digest = DIGEST_MD5;
    writable_settings.safe_copy = true;
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, nullptr), 1);
    EXPECT_FALSE(has_symbol_table(temp_name));
    // The copy's digest, of the unstripped bytes, gives way to that of the stripped file.
    ASSERT_NO_FATAL_FAILURE(
        hand_temporary_to_job(first_word_of("md5sum '" + program + "'").c_str()));
    recheck_stripped(&job);
    ASSERT_NE(job.digest_text, nullptr);
    EXPECT_EQ(job.digest_text, first_word_of("md5sum '" + temp_name + "'"));
}

TEST_F(StripTest, StrippingWithoutADigestKindLeavesNoDigest)
{
    std::string program = build_program("prog");
    make_temporary();
    writable_settings.safe_copy = true;
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, program.c_str()), 1);
    EXPECT_FALSE(has_symbol_table(temp_name));
    ASSERT_NO_FATAL_FAILURE(hand_temporary_to_job("unstripped"));
    recheck_stripped(&job);
    EXPECT_EQ(job.digest_text, nullptr);
    EXPECT_NE(job.work_fd, -1);
}

TEST_F(StripTest, WithoutStripbinTheProgramStripIsFoundAlongPathWithTheArgumentVectors)
{
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    write_text(dir + "/recording.c", RECORDING_STRIP, 0644);
    ASSERT_EQ(system(("gcc -o '" + dir + "/bin/strip' '" + dir + "/recording.c'").c_str()), 0);
    setenv("PATH", (dir + "/bin:" + saved_path).c_str(), 1);
    std::string log = dir + "/argv";
    setenv("STRIP_LOG", log.c_str(), 1);
    make_temporary();

    ASSERT_EQ(mkdir((dir + "/some").c_str(), 0755), 0);
    std::string source = dir + "/some/source";
    write_text(source, "not a program\n", 0644);
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, source.c_str()), 1);
    EXPECT_EQ(run_output("cat '" + log + "'"),
              "strip\n-o\n" + temp_name + "\n--\n" + source + "\n");

    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, nullptr), 1);
    EXPECT_EQ(run_output("cat '" + log + "'"), "strip\n" + temp_name + "\n");

    // STRIPBIN is used as it stands, as the file looked up and as the first element.
    setenv("STRIPBIN", "strip", 1);
    setenv("PATH", (dir + ":" + saved_path).c_str(), 1);
    ASSERT_EQ(rename((dir + "/bin/strip").c_str(), (dir + "/strip").c_str()), 0);
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, nullptr), 1);
    EXPECT_EQ(run_output("cat '" + log + "'"), "strip\n" + temp_name + "\n");
    unsetenv("STRIP_LOG");
}

TEST_F(StripTest, ADirectorySwappedBeforeTheStartIsRefusedAndOnlyTheTemporaryGoes)
{
    // The temporary was made in sub; meanwhile sub was renamed and another directory took its
    // name, holding a file under the temporary's name.
    std::string log = dir + "/argv";
    use_script("records", "echo \"$@\" > '" + log + "'");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    int sub_fd = open((dir + "/sub").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(sub_fd, -1);
    temp_fd = openat(sub_fd, "INS@swap00", O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_NE(temp_fd, -1);
    temporary_created(sub_fd, "INS@swap00");
    ASSERT_EQ(rename((dir + "/sub").c_str(), (dir + "/moved").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(write_text(dir + "/sub/INS@swap00", "decoy", 0644));
    std::string path = dir + "/sub/INS@swap00";
    for (const char *source : {a_source(), static_cast<const char *>(nullptr)}) {
        EXPECT_EXIT(strip_file(path.c_str(), temp_fd, source), testing::ExitedWithCode(71),
                    "^unit_tests: " + path + ": no longer names the temporary\n$");
        EXPECT_FALSE(exists(log)) << "the strip program was started";
        EXPECT_EQ(run_output("cat '" + path + "'"), "decoy");
    }
    EXPECT_FALSE(exists(dir + "/moved/INS@swap00"));
    close(sub_fd);
}

TEST_F(StripTest, AFailedAttemptFromTheSourceIsSilentAndLeavesAnEmptyTemporary)
{
    // Output written before failing must not survive under a copy shorter than it.
    use_script("fails-with-output", "printf 'partial output of a failed strip' > \"$2\"; exit 1");
    make_temporary();
    struct stat before;
    ASSERT_EQ(fstat(temp_fd, &before), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, a_source()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    struct stat after;
    ASSERT_EQ(stat(temp_name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 0);
}

TEST_F(StripTest, AFailedAttemptThatReplacedTheTemporaryRemovesWhatItLeft)
{
    use_script("replaces", "printf junk > \"$2.new\"; mv \"$2.new\" \"$2\"; exit 1");
    make_temporary();
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, a_source()), 0);
    EXPECT_FALSE(exists(temp_name));
}

// A strip program that gives up on the source may take the file it was to write away, as the
// real strip does, or put another in its place: the copy then goes into a new temporary under a
// new name, registered as the run's, so that the in-place strip works on it as anywhere else.
TEST_F(StripTest, AFailedAttemptLeavesAnEmptyRegisteredTemporaryUnderTheNameForTheCopy)
{
    struct attempt_row {
        const char *what;
        const char *body;
        bool same_name;
    };
    const attempt_row rows[] = {
        {"wrote into it", "printf partial > \"$2\"; exit 1", true},
        {"removed it", "rm -f \"$2\"; exit 1", false},
        {"replaced it", "printf junk > \"$2.new\"; mv \"$2.new\" \"$2\"; exit 1", false},
    };
    for (const attempt_row &row : rows) {
        SCOPED_TRACE(row.what);
        use_script("gives-up", row.body);
        make_temporary();
        std::string old_name = temp_name;
        ASSERT_NO_FATAL_FAILURE(make_job(dir, temp_name.substr(dir.size() + 1)));
        EXPECT_EQ(strip_target(&job, a_source()), 0);
        struct stat by_fd;
        struct stat by_name;
        ASSERT_EQ(fstat(job.temp_fd, &by_fd), 0);
        ASSERT_EQ(lstat(job.temp_name, &by_name), 0);
        EXPECT_TRUE(by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev);
        EXPECT_TRUE(S_ISREG(by_fd.st_mode) && by_fd.st_size == 0 && by_fd.st_uid == geteuid());
        EXPECT_EQ(job.temp_name == old_name, row.same_name);
        EXPECT_EQ(run_output("ls '" + dir + "' | grep -c INS@"), "1\n");
        // The new one is the run's registered temporary: a report removes it.
        EXPECT_EXIT(errx_removing_temporary(70, "strip"), testing::ExitedWithCode(70), "");
        EXPECT_FALSE(exists(job.temp_name));
        close(job.temp_fd);
        close(job.dir_fd);
        job.temp_fd = job.dir_fd = -1;
        temporary_gone();
    }
}

TEST_F(StripTest, AStripProgramEndedByASignalFailsInBothModes)
{
    std::string program = use_script("killed", "kill -KILL $$");
    make_temporary();
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, a_source()), 0);
    EXPECT_TRUE(exists(temp_name));
    EXPECT_EXIT(strip_file(temp_name.c_str(), temp_fd, nullptr), testing::ExitedWithCode(70),
                "^unit_tests: strip command " + program + " failed on " + temp_name + "\n$");
    EXPECT_FALSE(exists(temp_name));
}

TEST_F(StripTest, AFailedInPlaceStripEndsWith70AndRemovesTheTemporary)
{
    std::string program = use_script("fails", "exit 1");
    make_temporary();
    EXPECT_EXIT(strip_file(temp_name.c_str(), temp_fd, nullptr), testing::ExitedWithCode(70),
                "^unit_tests: strip command " + program + " failed on " + temp_name + "\n$");
    EXPECT_FALSE(exists(temp_name));
}

TEST_F(StripTest, AStripProgramThatCannotBeStartedEndsWith71AndRemovesTheTemporary)
{
    // Searched along directories anyone may search (TearDown restores PATH): one the account
    // cannot enter would make the search fail with "Permission denied" instead.
    setenv("PATH", "/usr/bin:/bin", 1);
    write_text(dir + "/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    struct start_row {
        std::string stripbin;
        const char *error_text;
    };
    const start_row rows[] = {
        {dir + "/missing", "No such file or directory"},
        {"no-such-strip-program-anywhere", "No such file or directory"},
        {"", "No such file or directory"},
        {dir + "/not-executable", "Permission denied"},
    };
    for (const start_row &row : rows) {
        setenv("STRIPBIN", row.stripbin.c_str(), 1);
        for (const char *source : {a_source(), static_cast<const char *>(nullptr)}) {
            make_temporary();
            EXPECT_EXIT(strip_file(temp_name.c_str(), temp_fd, source), testing::ExitedWithCode(71),
                        "^unit_tests: spawn " + row.stripbin + ": " + row.error_text + "\n$")
                << row.stripbin;
            EXPECT_FALSE(exists(temp_name)) << row.stripbin;
            close(temp_fd);
            temp_fd = -1;
        }
    }
}

TEST_F(StripTest, AShortageOfProcessesEndsWith75AndRemovesTheTemporary)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an account whose process limit applies";
    // Root's process limit is not enforced; nobody's is. The temporary lies where nobody may
    // remove it, the program where only root can change it (else it would not be run at all).
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/pub").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir + "/pub").c_str(), 0777), 0);
    use_script("ok", "exit 0");
    temp_name = dir + "/pub/INS@XXXXXX";
    temp_fd = mkstemp(temp_name.data());
    ASSERT_NE(temp_fd, -1);
    temporary_created(AT_FDCWD, temp_name.c_str());
    EXPECT_EXIT(strip_without_processes(temp_name.c_str(), temp_fd), testing::ExitedWithCode(75),
                "^unit_tests: spawn .*/ok: Resource temporarily unavailable\n$");
    EXPECT_FALSE(exists(temp_name));
}

TEST_F(StripTest, AFailedWaitEndsWith70AndRemovesTheTemporary)
{
    use_script("ok", "exit 0");
    make_temporary();
    // With SIGCHLD ignored the kernel reaps the child itself, so waiting for it fails.
    EXPECT_EXIT(
        {
            signal(SIGCHLD, SIG_IGN);
            strip_file(temp_name.c_str(), temp_fd, a_source());
        },
        testing::ExitedWithCode(70), "^unit_tests: wait: No child processes\n$");
    EXPECT_FALSE(exists(temp_name));
}

TEST_F(StripTest, AFailedFlushUnderSafeCopyEndsWith71AndRemovesTheTemporary)
{
    // A file of the process's own in /proc is a regular file of ours with one link that cannot
    // be flushed: it stands for an accepted file whose flush fails. The run's registered
    // temporary is the fixture's, and that is the one removed.
    make_temporary();
    ASSERT_NO_FATAL_FAILURE(make_job("/proc/self", "stat"));
    writable_settings.safe_copy = true;
    EXPECT_EXIT(recheck_stripped(&job), testing::ExitedWithCode(71),
                "^unit_tests: fsync failed for /proc/self/stat: Invalid argument\n$");
    EXPECT_FALSE(exists(temp_name));
    // Without safe_copy nothing is flushed.
    writable_settings.safe_copy = false;
    recheck_stripped(&job);
    EXPECT_NE(job.work_fd, -1);
}

TEST_F(StripTest, AFileThatTheStripProgramPutUnderTheNameIsTheOneFlushedAndDigested)
{
    use_script("replaces", "printf stripped > \"$1.new\" && mv \"$1.new\" \"$1\"");
    make_temporary();
    writable_settings.safe_copy = true;
    writable_settings.digest = DIGEST_SHA256;
    EXPECT_EQ(strip_file(temp_name.c_str(), temp_fd, nullptr), 1);
    ASSERT_NO_FATAL_FAILURE(hand_temporary_to_job(nullptr));
    recheck_stripped(&job);
    ASSERT_NE(job.digest_text, nullptr);
    EXPECT_EQ(job.digest_text, first_word_of("printf stripped | sha256sum"));
    // The descriptor accepted holds the new file, whatever the name holds next.
    ASSERT_EQ(unlink(temp_name.c_str()), 0);
    EXPECT_EQ(read_all(job.work_fd), "stripped");
}

TEST_F(StripTest, InAPrivateDirectoryTheProgramStartsThereWithNamesThatNeedNoOther)
{
    // Records its working directory and arguments, leaves a file of its own, and strips nothing.
    std::string log = dir + "/calls";
    use_script("records", "echo \"$PWD $*\" >> '" + log + "'; : > left-behind");
    ASSERT_EQ(mkdir((dir + "/pub").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir + "/pub").c_str(), 01777), 0);
    ASSERT_NO_FATAL_FAILURE(make_job(dir + "/pub", "INS@XXXXXX"));
    EXPECT_TRUE(strip_needs_private_directory(&job));
    char name[] = "INS@XXXXXX.d";
    job.private_fd = job.temp_dir_fd = create_private_directory(job.dir_fd, name);
    ASSERT_GE(job.private_fd, 0);
    struct stat status;
    ASSERT_EQ(fstat(job.private_fd, &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    ASSERT_EQ(join_path(job.temp_name, {dir, "/pub/", name, "/INS@XXXXXX"}), 0);
    job.temp_base = strrchr(job.temp_name, '/') + 1;
    job.temp_fd = create_unique_temporary(job.private_fd, job.temp_base, O_RDWR);
    ASSERT_GE(job.temp_fd, 0);

    // A relative source is made absolute; the program name with a slash is absolute already.
    int previous = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(mkdir((dir + "/some").c_str(), 0755), 0);
    write_text(dir + "/some/source", "not a program\n", 0644);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(strip_target(&job, "some/source"), 1);
    EXPECT_EQ(strip_target(&job, nullptr), 1);
    ASSERT_EQ(fchdir(previous), 0);
    close(previous);
    std::string private_path = dir + "/pub/" + name;
    EXPECT_EQ(run_output("cat '" + log + "'"), private_path + " -o " + job.temp_base + " -- " +
                                                   dir + "/some/source\n" + private_path + " " +
                                                   job.temp_base + "\n");
    EXPECT_TRUE(exists(private_path + "/left-behind"));

    // The directory goes with everything in it.
    remove_temporary_directory();
    EXPECT_FALSE(exists(private_path));
    job.private_fd = job.temp_dir_fd = -1;
}

} // namespace
