// Scaffolding shared by the unit tests: a fresh directory per test, and small readers and writers
// of files and of commands' output. Header-only, so the test binary's glob needs nothing more.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

// Where a test makes its scratch space: $TMPDIR when set, else /tmp.
inline std::string scratch_base()
{
    const char *base = getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A fresh directory under scratch_base() for each test, named after the test's suite, removed
// afterwards with all it holds. Fixtures that need more call these from their own SetUp and
// TearDown.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string suite =
            testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        std::replace(suite.begin(), suite.end(), '/', '_'); // a parameterized suite's prefix
        std::string pattern = scratch_base() + "/" + suite + ".XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
        dir = pattern;
    }
    void TearDown() override
    {
        if (dir.empty())
            return;
        // Removed by the library, not a shell, so no name a test makes inside can be misread.
        std::error_code error;
        std::filesystem::remove_all(dir, error);
        EXPECT_FALSE(error) << "removing " << dir << ": " << error.message();
    }

    // The test's directory; empty until SetUp has made it.
    std::string dir;
};

// A file status with only an owner, a mode (type and permission bits) and a link count, for the
// pure functions that judge files by them.
inline struct stat status_with(uid_t owner, mode_t mode, nlink_t links = 1)
{
    struct stat status {};
    status.st_uid = owner;
    status.st_mode = mode;
    status.st_nlink = links;
    return status;
}

// Everything command prints on its standard output; empty when it cannot be started.
inline std::string run_output(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    pclose(pipe);
    return output;
}

// The first word command prints, such as the digest of "sha256sum FILE".
inline std::string first_word_of(const std::string &command)
{
    std::string output = run_output(command);
    return output.substr(0, output.find_first_of(" \n"));
}

// What is left to read on fd, up to its end or a failed read.
inline std::string read_all(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The contents of the file at path, or "<missing>" when it cannot be opened.
inline std::string contents(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd == -1)
        return "<missing>";
    std::string text = read_all(fd);
    close(fd);
    return text;
}

// count pseudo-random bytes, the same for the same seed, so that blocks of a file differ.
inline std::string pattern_bytes(size_t count, unsigned seed = 777)
{
    std::string bytes(count, '\0');
    unsigned value = seed;
    for (char &byte : bytes) {
        value = value * 1103515245 + 12345;
        byte = static_cast<char>(value >> 16);
    }
    return bytes;
}

// Runs setfacl with options on path (the acl package's tool); true when it succeeded, false also
// where the tool is missing or the file system keeps no ACLs.
inline bool set_acl(const std::string &options, const std::string &path)
{
    return system(("setfacl " + options + " '" + path + "' 2>/dev/null").c_str()) == 0;
}

// The ACL entries of path beyond the mode's own, as getfacl lists them with numeric ids: empty
// when it has none.
inline std::string extended_acl(const std::string &path)
{
    return run_output("getfacl --omit-header --skip-base --numeric '" + path + "' 2>&1");
}

// Creates or empties the file at path and writes bytes to it.
inline void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
    EXPECT_EQ(fclose(file), 0) << path;
}

// The descriptors this process has open, among the first thousand.
inline std::vector<int> open_descriptors()
{
    std::vector<int> open;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            open.push_back(fd);
    return open;
}

// From here on, the calling process's system call number fails with error, as it does on a kernel
// without that call (ENOSYS) or under a container's system call filter that does not know it
// (EPERM). For a death test's child, which ends with it. False when no filter can be set.
inline bool refuse_system_call(long number, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
