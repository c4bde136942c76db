#include "install/temporary.h"

#include "platform/acl.h"
#include "platform/err.h"
#include "platform/keep_errno.h"
#include "platform/place.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGTERM};

// What the handler finds: the registered temporary file, the private directory of a strip and the
// strip program running, each complete before its flag says so; a flag is cleared before what it
// guards is touched again. While held is set (a creation or a start in progress) a signal waits
// for the outcome.
constinit char registered_name[PATH_MAX];
constinit int registered_dir = -1;
constinit volatile sig_atomic_t file_registered = 0;
constinit char link_name[NAME_MAX + 1];
constinit int link_dir = -1;
constinit volatile sig_atomic_t link_registered = 0;
constinit char private_name[NAME_MAX + 1];
constinit int private_parent = -1;
constinit int private_fd = -1;
constinit volatile sig_atomic_t directory_registered = 0;
constinit volatile pid_t running_child = 0;
constinit volatile sig_atomic_t held = 0;
constinit volatile sig_atomic_t deferred_signal = 0;

void fence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Async-signal-safe: removes every entry of the directory open as fd (and the empty directories
// among them), reading it again until nothing is left or a pass removes nothing.
void empty_directory(int fd)
{
    alignas(8) char entries[4096];
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) != 0)
            return;
        long length;
        while ((length = syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0) {
            for (long at = 0; at < length;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
                at += entry->d_reclen;
                const char *name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                if (unlinkat(fd, name, 0) == 0 || unlinkat(fd, name, AT_REMOVEDIR) == 0)
                    removed = true;
            }
        }
    }
}

// Async-signal-safe: removes what the registered private directory holds, through its descriptor,
// then the directory by its name, but only while that name still leads to it: anyone who may
// write the directory above can have put another there meanwhile. Its entries are the run's own
// and its strip program's: it was proved empty when it was made, and nobody else may write it.
void remove_private_directory()
{
    empty_directory(private_fd);
    struct stat ours;
    struct stat named;
    if (fstat(private_fd, &ours) == 0 &&
        fstatat(private_parent, private_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ours.st_dev == named.st_dev && ours.st_ino == named.st_ino)
        unlinkat(private_parent, private_name, AT_REMOVEDIR);
}

// Async-signal-safe: ends the strip program (whose work is lost with the temporary, and which
// could otherwise go on writing in the private directory), then removes the temporary and the
// private directory with whatever the strip program left in it.
void remove_everything()
{
    pid_t child = running_child;
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        running_child = 0;
    }
    if (file_registered)
        unlinkat(registered_dir, registered_name, 0);
    if (link_registered)
        unlinkat(link_dir, link_name, 0);
    if (directory_registered)
        remove_private_directory();
}

// Async-signal-safe only: removes what the run left, then ends the process by the same signal, so
// that its caller sees how it ended.
void remove_and_end(int signal_number)
{
    if (held) {
        deferred_signal = signal_number;
        return;
    }
    remove_everything();
    signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
}

// Lets signals through again; one that came meanwhile acts now that the outcome is registered.
void release_signals()
{
    fence();
    held = 0;
    fence();
    if (deferred_signal != 0)
        remove_and_end(deferred_signal);
}

} // namespace

void temporary_cleanup_on_signals()
{
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    // While one signal removes the temporary, the others wait.
    for (int signal_number : cleanup_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : cleanup_signals) {
        struct sigaction previous;
        if (sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN)
            sigaction(signal_number, &previous, nullptr);
    }
}

void temporary_hold_signals()
{
    held = 1;
    fence();
}

void temporary_created(int dir_fd, const char *name)
{
    size_t length = strlen(name);
    held = 1;
    file_registered = 0;
    fence();
    if (length < sizeof registered_name) {
        memcpy(registered_name, name, length + 1);
        registered_dir = dir_fd;
        fence();
        file_registered = 1;
    }
    release_signals();
}

void temporary_gone()
{
    file_registered = 0;
    release_signals();
}

void temporary_directory_created(int parent_fd, const char *name, int fd)
{
    size_t length = strlen(name);
    held = 1;
    directory_registered = 0;
    fence();
    if (length < sizeof private_name) {
        memcpy(private_name, name, length + 1);
        private_parent = parent_fd;
        private_fd = fd;
        fence();
        directory_registered = 1;
    }
    release_signals();
}

void temporary_child_started(pid_t pid)
{
    running_child = pid > 0 ? pid : 0;
    release_signals();
}

void temporary_child_ended()
{
    running_child = 0;
    fence();
}

void remove_temporary_directory()
{
    if (!directory_registered)
        return;
    keeping_errno([] { remove_private_directory(); });
    directory_registered = 0;
    fence();
    close_keeping_errno(private_fd);
    private_fd = -1;
}

namespace {

constexpr size_t RANDOM_LENGTH = 6;
constexpr int CREATE_ATTEMPTS = 100;

// The generator behind the random characters; seeded once per process, so a run of many files
// asks the kernel for randomness once.
constinit uint64_t random_state = 0;

// A seed from the pid and the clock, for a kernel without getrandom.
uint64_t fallback_seed()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(now.tv_sec) ^
           static_cast<uint64_t>(now.tv_nsec) << 20;
}

// Replaces the six characters at random_part by letters and digits.
void fill_random_characters(char *random_part)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (random_state == 0 &&
        getrandom(&random_state, sizeof random_state, GRND_NONBLOCK) != sizeof random_state)
        random_state = fallback_seed();
    random_state = random_state * 6364136223846793005u + 1442695040888963407u;
    uint64_t bits = random_state;
    for (size_t i = 0; i < RANDOM_LENGTH; ++i) {
        random_part[i] = letters[bits % (sizeof letters - 1)];
        bits /= sizeof letters - 1;
    }
}

} // namespace

int create_unique_temporary(int dir_fd, char *name, int access)
{
    char *random_part = name + strlen(name) - RANDOM_LENGTH;
    if (dir_fd == -1) {
        keeping_errno([random_part] { fill_random_characters(random_part); });
        return -1;
    }
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        fill_random_characters(random_part);
        temporary_hold_signals();
        int fd = openat(dir_fd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary_created(dir_fd, name);
            return fd;
        }
        temporary_gone();
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int link_unique_temporary(int dir_fd, const char *from, char *name)
{
    if (strlen(name) >= sizeof link_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char *random_part = name + strlen(name) - RANDOM_LENGTH;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        fill_random_characters(random_part);
        temporary_hold_signals();
        if (linkat(dir_fd, from, dir_fd, name, 0) == 0) {
            // Registered while signals are still held back: none finds the link unregistered.
            memcpy(link_name, name, strlen(name) + 1);
            link_dir = dir_fd;
            fence();
            link_registered = 1;
            release_signals();
            return 0;
        }
        release_signals();
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void temporary_link_gone()
{
    link_registered = 0;
    release_signals();
}

namespace {

// True when the directory of this status can be the one made a moment ago with mode 0700 (the
// umask then 077): a directory of the effective user with that mode and no subdirectory. Some
// file systems count no links for directories and report 1.
bool made_by_us(const struct stat &status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 07777) == 0700 && (status.st_nlink == 2 || status.st_nlink == 1);
}

// True when the directory open as fd holds nothing but "." and "..".
bool is_empty_directory(int fd)
{
    alignas(8) char entries[4096];
    long length;
    while ((length = syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0) {
        for (long at = 0; at < length;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                return false;
        }
    }
    return length == 0;
}

// The private directory made as name in dir_fd a moment ago, opened without following and proved
// to be that directory before anything is done in it: anyone who may write dir_fd can have put
// another under the name meanwhile (a directory of root's beside it, exchanged with ours), which
// is left as it is, whatever it holds. Only an empty directory of the effective user with the mode
// ours was made with passes. Returns the descriptor, or -1 with errno set (EEXIST for a directory
// that is not the one made).
int open_new_directory(int dir_fd, const char *name)
{
    unique_fd fd(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return -1;
    struct stat status;
    if (fstat(fd.get(), &status) != 0)
        return -1;
    if (!made_by_us(status) || !is_empty_directory(fd.get())) {
        errno = EEXIST;
        return -1;
    }
    return fd.release();
}

// Removes the ACLs the private directory open as fd inherited from dir_fd, where the place of its
// name is not held: whoever gave dir_fd its default ACL could then be given access to what the
// strip program makes inside. In a held place they are the owner's choice, and stay.
int remove_inherited_acls(int dir_fd, int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return -1;
    if (name_place(dir_fd, status).kind == place_kind::held)
        return 0;
    return remove_acls(fd);
}

} // namespace

int create_private_directory(int dir_fd, char *name)
{
    char *random_part = name + strlen(name) - RANDOM_LENGTH - (sizeof PRIVATE_SUFFIX - 1);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        fill_random_characters(random_part);
        temporary_hold_signals();
        // Made with exactly the mode the proof expects, whatever umask the caller has: its mode
        // is never changed afterwards, since by then the name may lead elsewhere.
        mode_t umask_before = umask(077);
        int made = mkdirat(dir_fd, name, 0700);
        umask(umask_before);
        if (made != 0) {
            release_signals();
            if (errno != EEXIST)
                return -1;
            continue;
        }
        // A directory that fails the proof is left where it is, and so is ours, wherever it went.
        int fd = open_new_directory(dir_fd, name);
        if (fd < 0) {
            release_signals();
            return -1;
        }
        temporary_directory_created(dir_fd, name, fd);
        if (remove_inherited_acls(dir_fd, fd) != 0) {
            remove_temporary_directory();
            return -1;
        }
        return fd;
    }
    return -1;
}

namespace {

void remove_registered()
{
    // A signal meanwhile finds the name registered and removes it itself.
    if (file_registered) {
        unlinkat_keeping_errno(registered_dir, registered_name, 0);
        file_registered = 0;
        fence();
    }
    if (link_registered) {
        unlinkat_keeping_errno(link_dir, link_name, 0);
        link_registered = 0;
        fence();
    }
    remove_temporary_directory();
}

} // namespace

void unlink_temporary()
{
    if (file_registered)
        unlinkat_keeping_errno(registered_dir, registered_name, 0);
}

void err_removing_temporary(int status, const char *format, ...)
{
    remove_registered();
    va_list args;
    va_start(args, format);
    verr(status, format, args);
}

void errx_removing_temporary(int status, const char *format, ...)
{
    remove_registered();
    va_list args;
    va_start(args, format);
    verrx(status, format, args);
}

void errc_removing_temporary(int status, int code, const char *format, ...)
{
    remove_registered();
    va_list args;
    va_start(args, format);
    errno = code;
    verr(status, format, args);
}
