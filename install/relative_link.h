// The text of a relative symbolic link, computed on resolved paths alone (no file-system access).
#pragma once

#include <span>

// Writes into out the absolute path that a link named base gets in the resolved
// directory dir: dir, a '/' unless dir is the root, and base. Returns 0, or -1 with errno
// ENAMETOOLONG when the path and its terminator do not fit; out is then not to be used.
int compose_link_path(const char *dir, const char *base, std::span<char> out);

// Writes into out the text of a symbolic link at the absolute path link that leads
// to the absolute path source, both resolved (no ".", "..", doubled or trailing '/'): one "../"
// for each directory of link below the deepest directory the two share, then the rest of source.
// Returns 0, or -1 with errno ENAMETOOLONG when the text and its terminator do not fit; out is
// then not to be used.
int relative_link_text(const char *source, const char *link, std::span<char> out);
