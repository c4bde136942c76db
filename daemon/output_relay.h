// The relay of the child's output: the pipe is read into one process-wide line buffer, cut into
// lines, and each line is given to the destinations (output_destinations.h). While a destination
// waits for room, the pipe is not read: the child blocks on it once it is full, and nothing is
// dropped.
#pragma once

#include "daemon/supervisor_state.h"

#include <cstddef>

// Size of the line buffer; it holds at most LBUF_SIZE - 1 bytes of data, so a longer line is
// relayed in pieces of that size.
constexpr size_t LBUF_SIZE = 4096;

// Most reads of the pipe per report of the queue, before signals and the timer are looked at
// again: under a flood of output a signal waits for at most this many reads (256 KiB).
constexpr int RELAY_BURST_READS = 64;

// Receives each piece cut from a line buffer: `len` bytes at `piece`, inside the buffer. Returns
// false to stop the cutting after this piece.
using piece_sink = bool (*)(const char *piece, size_t len, void *context);

// Cuts the `held` bytes at the front of `buffer` (LBUF_SIZE bytes of room, held < LBUF_SIZE)
// into pieces, in order: every complete line with its newline, and, when what is left fills the
// buffer's LBUF_SIZE - 1 data bytes without a newline, those bytes as one piece. `emit` sees each
// piece where it lies; what follows the last piece emitted is then moved to the front, once.
// Returns the number of bytes still held: an unfinished line, below LBUF_SIZE - 1, unless `emit`
// stopped the cutting, after which complete lines may be held too.
size_t split_lines(char *buffer, size_t held, piece_sink emit, void *context);

// Reads `fd` (the pipe's read end) once, into the line buffer after the bytes already held, and
// relays every complete line through do_output. Returns true while more output may follow (data
// was read, the read was interrupted, a non-blocking `fd` had nothing yet, or a destination waits
// for room, when nothing is read); false at end of file, after relaying an unfinished last line,
// and after a read error, reported with warn "read", which keeps the held bytes for the next read
// (perhaps a later child's).
bool listen_child(int fd, supervisor_state *state);

// Reads what the non-blocking `fd` holds at this moment, without waiting for more, relays every
// complete line, and then emits the unfinished last line as it is, so that nothing is held after.
// For an end that cannot wait for the pipe's end of file, once destinations drop what they have
// no room for (drop_instead_of_waiting).
void relay_waiting_output(int fd, supervisor_state *state);

// One report of the queue for the non-blocking `fd`: listen_child up to RELAY_BURST_READS times,
// stopping early after a read that did not fill the buffer's room (the pipe is empty for now) or
// once a destination waits for room. Returns false, as listen_child does, at end of file or after
// a read error; true otherwise.
bool relay_burst(int fd, supervisor_state *state);

// Once no destination waits for room anymore: relays the complete lines the buffer still holds
// from before the wait, until they are all out or a destination waits again.
void relay_held_lines(supervisor_state *state);

// The bytes held in the line buffer between reads; for the tests.
size_t output_relay_held();
