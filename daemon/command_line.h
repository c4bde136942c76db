// The command line of the supervisor: options, name tables, numbers, operands and usage text.
#pragma once

#include "daemon/supervisor_state.h"

// Fills *state from the options and operands, in the order given; decides the phase and the
// default title. Ends the process on a bad value (status 4, 5 or 6), on a parser error or a
// missing command (usage text, status 1) and on -h (usage text, status 0). Opens nothing.
// getopt_long's globals are used as they stand (set optind to 0 to parse a second vector).
void parse_command_line(supervisor_state *state, int argc, char *argv[]);

// Writes the synopsis and the option summary to standard error, one write each, and ends the
// process with status.
[[noreturn]] void print_usage(int status);

// Stores the facility code of name (as passed to openlog) in *value and returns 0; returns -1 when
// the name is not a known facility. Exact, case-sensitive comparison.
int facility_from_name(const char *name, int *value);

// Stores the priority of name in *value and returns 0; returns -1 when the name is not known.
int priority_from_name(const char *name, int *value);

// Reads a restart delay (decimal, 0x hexadecimal or 0 octal; trailing characters ignored) into
// *secs and returns 0; returns -1 when no number is there or it is not between 1 and INT_MAX.
int parse_restart_delay(const char *text, int *secs);

// Reads an output mask (decimal; trailing characters ignored) into *mask and returns 0; returns
// -1 when no digit is there or the value is not 0, 1, 2 or 3.
int parse_output_mask(const char *text, int *mask);
