#include "daemon/output_destinations.h"

#include "daemon/output_relay.h"
#include "daemon/system_log.h"
#include "platform/invariant.h"

#include <cerrno>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the output file owes: the rest of a piece it took in part, a whole piece it had no room
// for, or the newline that ends a line it was left with. It goes to the file before anything
// else, so that every piece ends up whole and the next one starts at a line's beginning.
constinit char file_rest[LBUF_SIZE] = {};
constinit size_t file_rest_len = 0;
// The file refused what it owes for want of room (a FIFO or a device): it waits for room.
// Otherwise (a full file system) it is tried again before the next piece.
constinit bool file_waits = false;

// What standard output owes of a piece it had no room for; it always waits for room.
constinit char out_rest[LBUF_SIZE] = {};
constinit size_t out_rest_len = 0;

// How standard output is written. A regular file never lacks room. A socket is sent to without
// waiting. A pipe or terminal is shared with other processes (the caller's, and the command's own
// standard output under -m 2), so its description must stay blocking: it is opened anew, as a
// description of the supervisor's own that stays non-blocking, or, where that cannot be done,
// written only once the kernel says it has room (which another writer could take first).
enum class stream_kind { unknown, regular, socket, own_description, gated };
constinit stream_kind stdout_kind = stream_kind::unknown;
// The descriptor standard output is written through: 1, or the description of our own.
constinit int stdout_fd = STDOUT_FILENO;

// Set once the supervisor stops: what has no room at once is dropped instead of waited for.
constinit bool dropping = false;
constinit size_t dropped_pieces = 0;
// The piece at hand was dropped by some destination: it is counted once.
constinit bool piece_dropped = false;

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

void owe_to_file(const char *bytes, size_t len, bool waits)
{
    memcpy(file_rest, bytes, len);
    file_rest_len = len;
    file_waits = waits;
}

// Writes what the file owes; true once nothing is owed, else errno tells why.
bool write_file_rest(int fd)
{
    size_t n = write_until_failure(fd, file_rest, file_rest_len);
    int error = errno;
    file_rest_len -= n;
    memmove(file_rest, file_rest + n, file_rest_len);
    errno = error;
    if (file_rest_len == 0)
        file_waits = false;
    return file_rest_len == 0;
}

// A destination had no room for (part of) the piece: true when it is to be kept owed, false when
// it is dropped (the supervisor stops) and counted.
bool keep_for_room()
{
    if (dropping)
        piece_dropped = true;
    return !dropping;
}

// One piece into the output file, whole or not at all: a piece that cannot be started after
// what is owed is dropped, one that is cut short leaves its rest owed. Never truncates: the
// file may be shared with other writers. Returns false when the file keeps it waiting for room.
bool write_to_file(int fd, const char *piece, size_t len)
{
    if (file_rest_len > 0 && !write_file_rest(fd)) {
        warn("write");
        return true;
    }
    size_t n = write_until_failure(fd, piece, len);
    if (n == len)
        return true;
    if (errno == EAGAIN) {
        if (!keep_for_room())
            return true;
        owe_to_file(piece + n, len - n, true);
        return false;
    }
    int error = errno;
    if (n > 0)
        owe_to_file(piece + n, len - n, false);
    errno = error;
    warn("write");
    return true;
}

// A description of our own of the pipe or terminal on descriptor 1, non-blocking and without
// making a terminal the controlling one; -1 when none can be had (no /proc) or it is not the same.
int own_description_of_stdout(const struct stat &shared)
{
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat own;
    if (fd >= 0 && (fstat(fd, &own) != 0 || own.st_dev != shared.st_dev ||
                    own.st_ino != shared.st_ino || own.st_rdev != shared.st_rdev)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

stream_kind kind_of_stdout()
{
    if (stdout_kind != stream_kind::unknown)
        return stdout_kind;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0)
        st.st_mode = 0;
    if (S_ISREG(st.st_mode)) {
        stdout_kind = stream_kind::regular;
    } else if (S_ISSOCK(st.st_mode)) {
        stdout_kind = stream_kind::socket;
    } else if (int own = own_description_of_stdout(st); own >= 0) {
        stdout_fd = own;
        stdout_kind = stream_kind::own_description;
    } else {
        stdout_kind = stream_kind::gated;
    }
    return stdout_kind;
}

// True when a write to fd would not wait now (or would fail at once, its reader being gone).
bool has_room(int fd)
{
    pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1;
}

// Writes the bytes to standard output as far as it takes them without waiting; returns how many
// were written, errno EAGAIN when it had no room for the rest.
size_t write_stdout_now(const char *bytes, size_t len)
{
    stream_kind kind = kind_of_stdout();
    if (kind == stream_kind::gated && !has_room(stdout_fd)) {
        errno = EAGAIN;
        return 0;
    }
    if (kind != stream_kind::socket)
        return write_until_failure(stdout_fd, bytes, len);
    size_t sent = 0;
    while (sent < len) {
        ssize_t n = send(stdout_fd, bytes + sent, len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n == -1 && errno != EINTR)
            break;
    }
    return sent;
}

// The piece, up to a zero byte, to standard output. A standard output that has lost its reader or
// its room on disk loses the piece, unreported: it is no file of ours. Returns false when the
// piece waits for room.
bool write_to_stdout(const char *piece, size_t len)
{
    const void *zero = memchr(piece, '\0', len);
    if (zero != nullptr)
        len = static_cast<size_t>(static_cast<const char *>(zero) - piece);
    if (len == 0)
        return true;
    size_t n = write_stdout_now(piece, len);
    if (n == len || errno != EAGAIN || !keep_for_room())
        return true;
    memcpy(out_rest, piece + n, len - n);
    out_rest_len = len - n;
    return false;
}

bool write_out_rest()
{
    size_t n = write_stdout_now(out_rest, out_rest_len);
    int error = errno;
    out_rest_len -= n;
    memmove(out_rest, out_rest + n, out_rest_len);
    if (out_rest_len > 0 && error != EAGAIN)
        out_rest_len = 0;
    return out_rest_len == 0;
}

bool send_to_log(supervisor_state *state, const char *piece, size_t len)
{
    if (log_piece(state, piece, len) != log_outcome::waits || keep_for_room())
        return log_waiting_fd(state) == -1;
    drop_owed_message();
    return true;
}

} // namespace

bool do_output(const char *piece, size_t len, supervisor_state *state)
{
    INVARIANT(len <= LBUF_SIZE);
    INVARIANT(!output_waits_for_room(state));
    if (len == 0)
        return true;
    piece_dropped = false;
    bool done = true;
    if (state->use_syslog)
        done = send_to_log(state, piece, len);
    if (state->output_file_fd != -1)
        done = write_to_file(state->output_file_fd, piece, len) && done;
    if (state->keep_std_fds != 0 && !state->use_syslog && state->output_file_fd == -1)
        done = write_to_stdout(piece, len) && done;
    if (piece_dropped)
        dropped_pieces++;
    return done;
}

bool output_waits_for_room(const supervisor_state *state)
{
    return (file_waits && file_rest_len > 0) || out_rest_len > 0 || log_waiting_fd(state) != -1;
}

void output_room_fds(const supervisor_state *state, int fds[2])
{
    fds[0] = log_waiting_fd(state);
    fds[1] = -1;
    if (file_waits && file_rest_len > 0)
        fds[1] = state->output_file_fd;
    else if (out_rest_len > 0)
        fds[1] = stdout_fd;
}

bool write_owed_output(supervisor_state *state)
{
    if (file_waits && file_rest_len > 0 && !write_file_rest(state->output_file_fd) &&
        errno != EAGAIN) {
        warn("write");
        file_rest_len = 0;
        file_waits = false;
    }
    if (out_rest_len > 0)
        write_out_rest();
    if (log_waiting_fd(state) != -1)
        send_owed_message(state);
    return !output_waits_for_room(state);
}

void give_up_waiting()
{
    int error = errno;
    if (file_waits) {
        file_rest_len = 0;
        file_waits = false;
    }
    out_rest_len = 0;
    drop_owed_message();
    errno = error;
    warn("write");
}

void drop_instead_of_waiting(supervisor_state *state)
{
    if (dropping)
        return;
    dropping = true;
    if (write_owed_output(state))
        return;
    if (file_waits) {
        file_rest_len = 0;
        file_waits = false;
    }
    out_rest_len = 0;
    drop_owed_message();
    dropped_pieces++;
}

void report_dropped_output()
{
    if (dropped_pieces > 0)
        warnx("dropped %zu lines: no room in the output", dropped_pieces);
    dropped_pieces = 0;
}

void finish_output_file(supervisor_state *state)
{
    if (file_rest_len == 0)
        return;
    if (state->output_file_fd != -1 && !write_file_rest(state->output_file_fd))
        warn("write");
    file_rest_len = 0;
    file_waits = false;
}

void owe_line_end()
{
    owe_to_file("\n", 1, false);
}

size_t output_relay_file_owed()
{
    return file_rest_len;
}
