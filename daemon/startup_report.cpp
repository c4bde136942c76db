#include "daemon/startup_report.h"

#include "platform/pidfile.h"

#include <cerrno>
#include <err.h>
#include <unistd.h>

namespace {

// Writes one byte, retrying interruptions; a caller that has gone away is no failure of ours.
void send_byte(int fd, unsigned char byte)
{
    ssize_t n;
    do
        n = write(fd, &byte, 1);
    while (n == -1 && errno == EINTR);
}

ssize_t read_retrying(int fd, void *buffer, size_t size)
{
    ssize_t n;
    do
        n = read(fd, buffer, size);
    while (n == -1 && errno == EINTR);
    return n;
}

// Copies what follows a failure's status, its message, to standard error until the pipe closes:
// the detached side closes it only when it ends, after removing its pid files.
void pass_message_on(int fd)
{
    char buffer[1024];
    ssize_t n;
    while ((n = read_retrying(fd, buffer, sizeof buffer)) > 0)
        if (write(STDERR_FILENO, buffer, static_cast<size_t>(n)) < 0)
            break;
}

} // namespace

void wait_for_startup_report(supervisor_state *state, int fd, bool direct)
{
    unsigned char status = 0;
    ssize_t n = read_retrying(fd, &status, 1);
    bool done = n == 1 && status == STARTUP_DONE;
    // Without supervision the completion only says that the exec comes next: its own outcome
    // shows as the pipe's close (success) or a failure sent after it.
    if (done && direct)
        n = read_retrying(fd, &status, 1);
    if ((done && n == 0) || (n == 1 && status == STARTUP_DONE))
        _exit(0);
    if (n == 1) {
        pass_message_on(fd);
        _exit(status);
    }
    // Died before it could report: the pid files it took with us are ours to remove.
    pidfile_remove(state->child_pidfile_handle);
    pidfile_remove(state->supervisor_pidfile_handle);
    state->child_pidfile_handle = nullptr;
    state->supervisor_pidfile_handle = nullptr;
    errx(1, "detached process ended during start-up");
}

void report_startup_done(supervisor_state *state)
{
    if (state->startup_status_fd < 0)
        return;
    send_byte(state->startup_status_fd, STARTUP_DONE);
    if (state->phase == PHASE_DIRECT)
        return;
    release_fd(&state->startup_status_fd);
}

bool report_startup_failure(supervisor_state *state, int status)
{
    if (state->startup_status_fd < 0)
        return false;
    send_byte(state->startup_status_fd, static_cast<unsigned char>(status));
    return true;
}
