#include "daemon/output_relay.h"

#include "platform/invariant.h"

#include <cerrno>
#include <cstdio>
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
// The rest of the one piece that the output file took only in part (a full file system): it
// goes to the file before anything else, so that the piece ends up whole and the next one
// starts at a line's beginning. A piece is never longer than the line buffer.
constinit char file_rest[LBUF_SIZE] = {};
constinit size_t file_rest_len = 0;

// Writes the bytes to fd until all are written or a write fails; returns how many were written.
// errno tells the failure when fewer than len were.
size_t write_until_failure(int fd, const char *bytes, size_t len)
{
    size_t written = 0;
    while (written < len) {
        ssize_t n = write(fd, bytes + written, len - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n == 0) {
            errno = ENOSPC;
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    return written;
}

// Writes what the file owes of an earlier piece; true once nothing is owed.
bool write_file_rest(int fd)
{
    size_t n = write_until_failure(fd, file_rest, file_rest_len);
    file_rest_len -= n;
    memmove(file_rest, file_rest + n, file_rest_len);
    return file_rest_len == 0;
}

// One piece into the output file, whole or not at all: a piece that cannot be started after
// what is owed is dropped, one that is cut short leaves its rest owed. Never truncates: the
// file may be shared with other writers. Every failed write is reported with warn "write".
void write_to_file(int fd, const char *piece, size_t len)
{
    if (file_rest_len > 0 && !write_file_rest(fd)) {
        warn("write");
        return;
    }
    size_t n = write_until_failure(fd, piece, len);
    if (n == len)
        return;
    if (n > 0) {
        memcpy(file_rest, piece + n, len - n);
        file_rest_len = len - n;
    }
    warn("write");
}

void emit_to_outputs(const char *piece, size_t len, void *context)
{
    do_output(piece, len, static_cast<supervisor_state *>(context));
}

// One read into the room after the held bytes; every complete line it finishes is relayed.
// Returns the read's result; *filled tells whether it filled the room, so that more may be
// waiting behind it.
ssize_t read_and_relay(int fd, supervisor_state *state, bool *filled)
{
    INVARIANT(bytes_read < LBUF_SIZE - 1);
    size_t room = LBUF_SIZE - 1 - bytes_read;
    ssize_t n = read(fd, line_buffer + bytes_read, room);
    *filled = n == static_cast<ssize_t>(room);
    if (n > 0) {
        bytes_read += static_cast<size_t>(n);
        line_buffer[LBUF_SIZE - 1] = '\0';
        bytes_read = split_lines(line_buffer, bytes_read, emit_to_outputs, state);
    }
    return n;
}

} // namespace

size_t split_lines(char *buffer, size_t held, piece_sink emit, void *context)
{
    INVARIANT(held < LBUF_SIZE);
    // Each piece goes out from where it lies; the unfinished rest moves to the front once.
    size_t start = 0;
    const char *newline;
    while ((newline = static_cast<const char *>(memchr(buffer + start, '\n', held - start))) !=
           nullptr) {
        size_t bytes_line = static_cast<size_t>(newline - (buffer + start)) + 1;
        emit(buffer + start, bytes_line, context);
        start += bytes_line;
    }
    held -= start;
    memmove(buffer, buffer + start, held);
    // A full buffer without a newline can take no more: what it holds goes out as it is.
    if (held >= LBUF_SIZE - 1) {
        emit(buffer, held, context);
        held = 0;
    }
    return held;
}

namespace {

// One read and the lines it completes, as listen_child; *filled as read_and_relay.
bool listen_once(int fd, supervisor_state *state, bool *filled)
{
    INVARIANT(state != nullptr);
    ssize_t n = read_and_relay(fd, state, filled);
    if (n == -1) {
        // Nothing yet: a report may stand for bytes an earlier read already took.
        if (errno == EINTR || errno == EAGAIN)
            return true;
        warn("read");
        return false;
    }
    if (n == 0) {
        do_output(line_buffer, bytes_read, state);
        bytes_read = 0;
        return false;
    }
    return true;
}

} // namespace

bool listen_child(int fd, supervisor_state *state)
{
    bool filled;
    return listen_once(fd, state, &filled);
}

bool relay_burst(int fd, supervisor_state *state)
{
    for (int reads = 0; reads < RELAY_BURST_READS; reads++) {
        bool filled;
        if (!listen_once(fd, state, &filled))
            return false;
        // A read that did not fill its room found the pipe empty: the queue says when more comes.
        if (!filled)
            break;
    }
    return true;
}

void relay_waiting_output(int fd, supervisor_state *state)
{
    for (;;) {
        bool filled;
        ssize_t n = read_and_relay(fd, state, &filled);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    do_output(line_buffer, bytes_read, state);
    bytes_read = 0;
}

void do_output(const char *piece, size_t len, supervisor_state *state)
{
    INVARIANT(len <= LBUF_SIZE);
    if (len == 0)
        return;
    int precision = static_cast<int>(len);
    if (state->use_syslog)
        syslog(state->syslog_priority, "%.*s", precision, piece);
    if (state->output_file_fd != -1)
        write_to_file(state->output_file_fd, piece, len);
    if (state->keep_std_fds != 0 && !state->use_syslog && state->output_file_fd == -1)
        printf("%.*s", precision, piece);
}

size_t output_relay_held()
{
    return bytes_read;
}

void finish_output_file(supervisor_state *state)
{
    if (file_rest_len == 0)
        return;
    if (state->output_file_fd != -1 && !write_file_rest(state->output_file_fd))
        warn("write");
    file_rest_len = 0;
}

size_t output_relay_file_owed()
{
    return file_rest_len;
}
