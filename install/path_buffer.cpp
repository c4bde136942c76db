// Names composed into path buffers whole or not at all.
#include "install/path_buffer.h"

#include <cerrno>
#include <cstring>

int join_path(path_buffer &buffer, std::initializer_list<std::string_view> parts)
{
    size_t used = 0;
    for (std::string_view part : parts) {
        // used stays below the buffer size, so the subtraction cannot wrap; >= keeps a byte for
        // the terminator: 1023 bytes in all fit, 1024 fail.
        if (part.size() >= sizeof buffer - used) {
            buffer[0] = '\0';
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(buffer + used, part.data(), part.size());
        used += part.size();
    }
    buffer[used] = '\0';
    return 0;
}

std::string_view directory_part(const char *path)
{
    const char *slash = strrchr(path, '/');
    // For "a/b" the slash is at offset 1, so the length is 2: "a/".
    return {path, slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0};
}
