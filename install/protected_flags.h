// The file flags that protect a file from being replaced.
#pragma once

#include "platform/file_flags.h"

#include <sys/types.h>

// The file flags that forbid replacing or changing a file; cleared on an old target before it is
// replaced and before its attributes change.
inline constexpr unsigned long protected_flags =
    UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND;

// The reason a target with protected flags and links other than its own name is refused: its
// flags would be cleared for good on every name of it. A static text naming the count of links.
const char *protected_links_reason(nlink_t links);
