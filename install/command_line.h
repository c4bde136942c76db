// The installer's command line: options into settings, and the readers of their values.
#pragma once

#include "install/settings.h"

#include <cstdint>

// Writes the usage text to standard error in one write and exits with status 64.
[[noreturn]] void show_usage();

// Reads the options of argv into settings and resolves everything that does not depend on an
// operand (mode, owner and group ids, file flags, digest kind), then opens the metadata log.
// Ends the process on every command-line error. Returns the index of the first operand and stores
// the file-flag bits and the option bits (APPLY_FLAGS) that install_one is to receive.
int parse_command_line(int argc, char **argv, unsigned long *fset, unsigned *options);

// Applies -l letters to *flags in order, each clearing its group's bits before setting its own.
// Returns 0, or the first character that is no link letter (the letters before it are applied).
char add_link_letters(const char *letters, uint32_t *flags);

// Reads a numeric user or group id. False for text with no digits or anything after them, for a
// negative number, and for a value beyond 32 bits or equal to -1 (all bits set, "unchanged").
bool parse_numeric_id(const char *text, uint32_t *id);

// The longest bound METALOG_WAIT may set, in seconds: a day.
inline constexpr unsigned METALOG_WAIT_LIMIT = 86400;

// Reads a METALOG_WAIT value: decimal digits only, at most METALOG_WAIT_LIMIT. False for anything
// else, the empty text included; *seconds is set only on success.
bool parse_wait_seconds(const char *text, unsigned *seconds);

// Stores the digest kind that -h calls name in *kind; false when no kind has that name.
bool digest_from_name(const char *name, digest_kind *kind);
