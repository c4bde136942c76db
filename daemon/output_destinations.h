// Where the relay's pieces go: the system log, the output file, or standard output. A destination
// takes a piece now or keeps what it could not take owed; no write ever waits for a reader, so
// that a reader that stops reading can never make the supervisor deaf to its signals.
#pragma once

#include "daemon/supervisor_state.h"

#include <cstddef>

// Sends the `len` bytes at `piece` (len <= LBUF_SIZE) to the system log, when in use, and to the
// output file, when open; to standard output when neither is in use and the standard descriptors
// were kept. Nothing for 0. The system log and standard output get the bytes up to a zero byte
// among them, the file all of them.
// - The file gets each piece whole or not at all: a write cut short (a full file system, a size
//   limit) leaves the rest owed, written before anything else at the next piece; a piece that
//   arrives while the file still cannot take what it owes is dropped. Every failed write is
//   reported with warn "write"; the file is never truncated.
// - A destination that has no room for the piece now (a FIFO or device whose reader is slow, a
//   log daemon that does not read, a standard output that is a pipe, terminal or socket) keeps
//   it, or its rest, owed until the queue reports room: do_output returns false, and no piece may
//   be given to any destination while output_waits_for_room. After drop_instead_of_waiting such
//   a piece is dropped and counted instead.
// Returns true when every destination is done with the piece.
bool do_output(const char *piece, size_t len, supervisor_state *state);

// True while a destination keeps part of a piece owed, waiting for room.
bool output_waits_for_room(const supervisor_state *state);

// Stores in fds the descriptors of the destinations that wait for room, -1 in the rest.
void output_room_fds(const supervisor_state *state, int fds[2]);

// At a report of room: each destination that waits writes what it owes, as far as it can take
// it; one whose reader is gone drops it (the file with warn "write"). True when none waits
// anymore.
bool write_owed_output(supervisor_state *state);

// When the room of a waiting destination cannot be watched: what every destination owes for
// want of room is dropped, with warn "write" and the error of the watch in errno.
void give_up_waiting();

// From now on (the supervisor stops): what a destination has no room for at once is dropped and
// counted, not waited for; what is owed for want of room is tried once more and dropped too.
void drop_instead_of_waiting(supervisor_state *state);

// The one warning for the pieces dropped since drop_instead_of_waiting, "dropped %zu lines: no
// room in the output"; nothing when none was.
void report_dropped_output();

// Before the output file's descriptor is closed or replaced: writes what the file owes once;
// when it cannot take it, warns "write" and drops it. Nothing is owed to the file afterwards.
void finish_output_file(supervisor_state *state);

// The output file just opened ends within a line (a piece cut short, or a last line left
// unfinished by an earlier run): a newline is owed to it, written before anything else.
void owe_line_end();

// The bytes the output file owes; for the tests.
size_t output_relay_file_owed();
