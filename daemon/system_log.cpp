#include "daemon/system_log.h"

#include "daemon/output_relay.h"
#include "platform/log_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <err.h>
#include <unistd.h>

namespace {

// Room for one message of the tag in use, made at start-up; the rest of a message the log had no
// room for stays in it until there is.
constinit char *message = nullptr;
constinit size_t message_start = 0; // where what is owed begins
constinit size_t message_len = 0;   // the message's length; nothing is owed when equal to start

// The supervisor's pid, for every message: it never changes once the supervisor runs.
pid_t supervisor_pid()
{
    static constinit pid_t pid = 0;
    if (pid == 0)
        pid = getpid();
    return pid;
}

void disconnect(supervisor_state *state)
{
    release_fd(&state->syslog_fd);
}

void connect_log(supervisor_state *state)
{
    bool stream = false;
    state->syslog_fd = log_socket_connect(&stream);
    state->syslog_stream = stream;
}

// Sends what is owed once; true when nothing is owed after, false with errno set.
bool send_rest(supervisor_state *state)
{
    while (message_start < message_len) {
        ssize_t n =
            log_socket_send(state->syslog_fd, message + message_start, message_len - message_start);
        if (n < 0)
            return false;
        message_start += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void open_system_log(supervisor_state *state)
{
    message =
        static_cast<char *>(malloc(LOG_MESSAGE_OVERHEAD + strlen(state->syslog_tag) + LBUF_SIZE));
    if (message == nullptr)
        err(1, "openlog");
    connect_log(state);
}

log_outcome log_piece(supervisor_state *state, const char *piece, size_t len)
{
    // A connection found lost is made anew once for this message; the message is formatted
    // again for it, as a stream socket ends each message with a zero byte.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (state->syslog_fd == -1)
            connect_log(state);
        if (state->syslog_fd == -1)
            return log_outcome::lost;
        message_start = 0;
        message_len = format_log_message(message, state->syslog_priority, state->syslog_facility,
                                         state->syslog_tag, supervisor_pid(), time(nullptr), piece,
                                         len, state->syslog_stream);
        if (send_rest(state))
            return log_outcome::sent;
        bool began = message_start > 0;
        if (errno == EAGAIN)
            return log_outcome::waits;
        disconnect(state);
        // Part of a message on a stream is not sent again on another connection.
        if (began)
            break;
    }
    message_start = message_len;
    return log_outcome::lost;
}

int log_waiting_fd(const supervisor_state *state)
{
    return message_start < message_len ? state->syslog_fd : -1;
}

log_outcome send_owed_message(supervisor_state *state)
{
    if (send_rest(state))
        return log_outcome::sent;
    if (errno == EAGAIN)
        return log_outcome::waits;
    disconnect(state);
    message_start = message_len;
    return log_outcome::lost;
}

bool drop_owed_message()
{
    bool owed = message_start < message_len;
    message_start = message_len;
    return owed;
}

void close_system_log(supervisor_state *state)
{
    disconnect(state);
}
