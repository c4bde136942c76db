#include "daemon/output_relay.h"

#include "daemon/output_destinations.h"
#include "platform/invariant.h"

#include <cerrno>
#include <cstring>
#include <err.h>
#include <unistd.h>

namespace {

// One buffer for the whole life of the supervisor: an unfinished line waits here for the rest,
// also across children, and so do the lines read before a destination ran out of room.
constinit char line_buffer[LBUF_SIZE] = {};
// Data bytes held at the front of line_buffer; below LBUF_SIZE - 1 whenever the pipe is read.
constinit size_t bytes_read = 0;

bool emit_to_outputs(const char *piece, size_t len, void *context)
{
    return do_output(piece, len, static_cast<supervisor_state *>(context));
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
    // Each piece goes out from where it lies; what is left moves to the front once.
    size_t start = 0;
    bool go_on = true;
    const char *newline;
    while (go_on && (newline = static_cast<const char *>(
                         memchr(buffer + start, '\n', held - start))) != nullptr) {
        size_t bytes_line = static_cast<size_t>(newline - (buffer + start)) + 1;
        go_on = emit(buffer + start, bytes_line, context);
        start += bytes_line;
    }
    held -= start;
    memmove(buffer, buffer + start, held);
    // A full buffer without a newline can take no more: what it holds goes out as it is.
    if (go_on && held >= LBUF_SIZE - 1) {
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
    *filled = false;
    // A destination without room holds the rest back: the child waits on the full pipe.
    if (output_waits_for_room(state))
        return true;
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

void relay_held_lines(supervisor_state *state)
{
    if (bytes_read > 0 && !output_waits_for_room(state))
        bytes_read = split_lines(line_buffer, bytes_read, emit_to_outputs, state);
}

void relay_waiting_output(int fd, supervisor_state *state)
{
    relay_held_lines(state);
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

size_t output_relay_held()
{
    return bytes_read;
}
