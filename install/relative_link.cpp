#include "install/relative_link.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// Appends text at out[*used], keeping room for the terminator; false when it does not fit.
bool append(std::span<char> out, size_t *used, std::string_view text)
{
    if (text.size() >= out.size() - *used)
        return false;
    memcpy(out.data() + *used, text.data(), text.size());
    *used += text.size();
    out[*used] = '\0';
    return true;
}

int too_long()
{
    errno = ENAMETOOLONG;
    return -1;
}

} // namespace

int compose_link_path(const char *dir, const char *base, std::span<char> out)
{
    size_t used = 0;
    if (out.empty())
        return too_long();
    out[0] = '\0';
    if (!append(out, &used, dir) || (strcmp(dir, "/") != 0 && !append(out, &used, "/")) ||
        !append(out, &used, base))
        return too_long();
    return 0;
}

int relative_link_text(const char *source, const char *link, std::span<char> out)
{
    size_t common = 0;
    while (source[common] != '\0' && source[common] == link[common])
        ++common;
    // The shared directory ends at the last '/' of source before the first difference, not at the
    // difference itself: /a/b/c and /a/bx/y share /a, although their texts share /a/b.
    size_t shared = 0;
    for (size_t i = 0; i < common; ++i)
        if (source[i] == '/')
            shared = i;

    size_t used = 0;
    if (out.empty())
        return too_long();
    out[0] = '\0';
    for (const char *p = link + shared + 1; *p != '\0'; ++p)
        if (*p == '/' && !append(out, &used, "../"))
            return too_long();
    if (!append(out, &used, source + shared + 1))
        return too_long();
    // Only a link just below the root to the root itself comes out empty, which no link can hold.
    if (used == 0 && !append(out, &used, "."))
        return too_long();
    return 0;
}
