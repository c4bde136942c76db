// File modes written as chmod(1) takes them: an octal number, or symbolic clauses such as
// "u+x", "a=rwx,go-w" or "g=u-w", parsed once and then applied to any number of base modes.
#pragma once

#include <sys/types.h>

// One parsed mode: a sequence of actions ended by an action whose op is 0. Allocated in one block
// with malloc; the caller releases it with free.
struct mode_change {
    char op;         // '+', '-' or '='; 0 ends the sequence
    char copy_from;  // 'u', 'g' or 'o' for a copy of that class's bits, 0 for the bits below
    bool exec_if_x;  // X: execute bits only for a directory or a mode with some execute bit
    mode_t affected; // bits the clause's who letters name ('=' clears them all)
    mode_t allowed;  // bits the action may set or clear: affected less the umask without who
    mode_t bits;     // the permission letters' bits, for every class
};

// True, with the bits in value, when text is an octal mode: digits 0 to 7 only, at most 07777.
// Such a mode sets every bit whatever the base and the mask, so it needs no parsing into actions.
bool octal_mode(const char *text, mode_t *value);

// Parses text with umask_bits as the file-creation mask that clauses without who letters respect.
// Returns the parsed mode, or null with errno EINVAL for a text that is not a mode (ENOMEM when
// the block cannot be allocated).
mode_change *parse_mode(const char *text, mode_t umask_bits);

// parse_mode with the process's own file-creation mask.
mode_change *setmode(const char *text);

// Applies the parsed mode to base and returns the result; only the permission, set-id and sticky
// bits (07777) change, the file-type bits of base are kept. A directory type in base makes X act.
mode_t getmode(const mode_change *set, mode_t base);
