// The reason given for a protected file that cannot be replaced.
#include "install/protected_flags.h"

#include <cstdint>
#include <cstdio>

const char *protected_links_reason(nlink_t links)
{
    static char text[64];
    snprintf(text, sizeof text, "immutable or append-only file with %ju links",
             static_cast<uintmax_t>(links));
    return text;
}
