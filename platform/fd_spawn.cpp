#include "platform/fd_spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the child needs, and the one word it writes back: it shares the caller's memory until the
// program starts or the child ends.
struct spawn_request {
    int program_fd;
    int work_dir_fd;
    char *const *argv;
    char *const *envp;
    sigset_t mask; // the caller's, which the program gets
    volatile int error;
};

// Runs in the child, in the caller's memory, which is suspended meanwhile: system calls only.
[[noreturn]] void start_child(spawn_request *request)
{
    // A handler is the caller's code working on the caller's memory: none may run in the child.
    // Ignored signals stay ignored, as the program inherits them.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action;
        if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN ||
            action.sa_handler == SIG_DFL)
            continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
    }
    if (request->work_dir_fd >= 0 && fchdir(request->work_dir_fd) != 0) {
        request->error = errno;
        _exit(127);
    }
    sigprocmask(SIG_SETMASK, &request->mask, nullptr);
    execveat(request->program_fd, "", request->argv, request->envp, AT_EMPTY_PATH);
    // The kernel refuses a script through a descriptor that the exec would close, since its
    // interpreter could not open it then: the same start again with the descriptor kept open.
    // A compiled program never comes here, so it never inherits the descriptor.
    if (errno == ENOENT && fcntl(request->program_fd, F_SETFD, 0) == 0)
        execveat(request->program_fd, "", request->argv, request->envp, AT_EMPTY_PATH);
    request->error = errno;
    _exit(127);
}

} // namespace

int fd_spawn(pid_t *pid, int program_fd, int work_dir_fd, char *const argv[], char *const envp[])
{
    spawn_request request{program_fd, work_dir_fd, argv, envp, {}, 0};
    // Every signal waits until the child has reset the handlers; the program then gets the
    // caller's mask back.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &request.mask);
    pid_t child = vfork();
    if (child == 0)
        start_child(&request);
    int error = child < 0 ? errno : request.error;
    sigprocmask(SIG_SETMASK, &request.mask, nullptr);
    if (child < 0)
        return error;
    if (error != 0) {
        while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
        }
        return error;
    }
    *pid = child;
    return 0;
}
