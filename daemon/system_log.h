// The system log as a destination of the relay: a socket of the supervisor's own, connected at
// start-up, over which each piece goes as one message in the form the C library's syslog(3)
// gives it, without ever waiting for a log daemon that does not read.
#pragma once

#include "daemon/supervisor_state.h"

#include <cstddef>

// What became of a message.
enum class log_outcome {
    sent,  // the log has it
    waits, // the log has no room now: the message, or its rest on a stream socket, is owed
    lost,  // no log to take it (none listening, or the connection lost twice): dropped, unreported
};

// At start-up, with -S, -l, -s or -T: connects to the system log now, as openlog(3) with
// LOG_NDELAY does; a log not there yet is looked for again at each message. Makes room for the
// longest message of the tag. Ends the process with err status 1 "openlog" when that room cannot
// be had.
void open_system_log(supervisor_state *state);

// Sends the `len` bytes at `piece` (up to a zero byte among them) as one message of
// syslog_priority, with the tag, the supervisor's pid and the time of now. A connection found
// lost is made anew and the message sent again once, as the C library does.
log_outcome log_piece(supervisor_state *state, const char *piece, size_t len);

// The descriptor to watch for room while a message is owed; -1 when none is.
int log_waiting_fd(const supervisor_state *state);

// Sends what is owed of a message, once there is room: sent when nothing is owed anymore, waits
// when the log has still no room, lost when the connection failed (the rest dropped).
log_outcome send_owed_message(supervisor_state *state);

// Drops what is owed of a message; true when something was.
bool drop_owed_message();

// Closes the connection, at the supervisor's end.
void close_system_log(supervisor_state *state);
