#include "daemon/output_relay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// One buffer for the whole life of the supervisor: an unfinished line waits here for the rest,
// also across children.
constinit char line_buffer[LBUF_SIZE] = {};
// Data bytes held at the front of line_buffer; below LBUF_SIZE - 1 between calls.
constinit size_t bytes_read = 0;

void emit_to_outputs(size_t len, void *context)
{
    do_output(len, static_cast<supervisor_state *>(context));
}

} // namespace

size_t split_lines(char *buffer, size_t held, piece_sink emit, void *context)
{
    if (held >= LBUF_SIZE)
        abort();
    char *newline = static_cast<char *>(memchr(buffer, '\n', held));
    while (newline != nullptr) {
        size_t bytes_line = static_cast<size_t>(newline - buffer) + 1;
        emit(bytes_line, context);
        held -= bytes_line;
        memmove(buffer, buffer + bytes_line, held);
        newline = static_cast<char *>(memchr(buffer, '\n', held));
    }
    // A full buffer without a newline can take no more: what it holds goes out as it is.
    if (held >= LBUF_SIZE - 1) {
        emit(held, context);
        held = 0;
    }
    return held;
}

bool listen_child(int fd, supervisor_state *state)
{
    if (state == nullptr || bytes_read >= LBUF_SIZE - 1)
        abort();
    ssize_t n = read(fd, line_buffer + bytes_read, LBUF_SIZE - 1 - bytes_read);
    if (n == -1) {
        if (errno == EINTR)
            return true;
        warn("read");
        return false;
    }
    if (n == 0) {
        do_output(bytes_read, state);
        bytes_read = 0;
        return false;
    }
    bytes_read += static_cast<size_t>(n);
    line_buffer[LBUF_SIZE - 1] = '\0';
    bytes_read = split_lines(line_buffer, bytes_read, emit_to_outputs, state);
    return true;
}

void do_output(size_t len, supervisor_state *state)
{
    if (len > LBUF_SIZE)
        abort();
    if (len == 0)
        return;
    int precision = static_cast<int>(len);
    if (state->use_syslog)
        syslog(state->syslog_priority, "%.*s", precision, line_buffer);
    if (state->output_file_fd != -1 && write(state->output_file_fd, line_buffer, len) == -1)
        warn("write");
    if (state->keep_std_fds != 0 && !state->use_syslog && state->output_file_fd == -1)
        printf("%.*s", precision, line_buffer);
}

size_t output_relay_held()
{
    return bytes_read;
}
