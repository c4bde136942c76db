// A connection of the program's own to the local system log, over which messages go in the very
// form the C library's syslog(3) sends them, but without ever waiting: syslog(3) writes to a
// blocking socket, so a log daemon that stops reading would hold its caller in the send.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/types.h>

// Bytes a message needs beyond its tag and text: "<PRI>" (at most 6), the time stamp with its
// space (16), "[PID]: " (at most 14) and the zero byte that ends a message on a stream socket.
constexpr size_t LOG_MESSAGE_OVERHEAD = 40;

// Formats into out, which has room for LOG_MESSAGE_OVERHEAD + strlen(tag) + len bytes, the
// message "<PRI>Mmm dd hh:mm:ss TAG[PID]: TEXT" as syslog(3) of the C library sends it: PRI is
// priority with facility added when priority carries no facility of its own, the time is `when`
// in local time (the day of the month padded with a space), TEXT the first `len` bytes of text up
// to a zero byte among them. On a stream socket (`stream`) the message ends with a zero byte,
// which the length counts. Returns the length of the message.
size_t format_log_message(char *out, int priority, int facility, const char *tag, pid_t pid,
                          time_t when, const char *text, size_t len, bool stream);

// Connects a new socket, non-blocking and close-on-exec, to the system log's socket /dev/log:
// a datagram socket, or a stream socket when the log listens on one. Sets *stream to tell which.
// Returns the descriptor, or -1 with errno set.
int log_socket_connect(bool *stream);

// Sends the `len` bytes without waiting and without SIGPIPE. Returns the number sent (on a
// stream socket perhaps fewer than len), or -1 with errno set: EAGAIN when the log has no room
// for them now, another code when the connection is lost.
ssize_t log_socket_send(int fd, const char *bytes, size_t len);
