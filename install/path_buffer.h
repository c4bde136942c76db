// Fixed buffers for the names the installer composes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

inline constexpr size_t PATH_BUFFER_SIZE = 1024;

// One composed name; taken by reference, so that its size goes with it into every function.
using path_buffer = char[PATH_BUFFER_SIZE];

// Joins parts into buffer, one after another. Returns 0, or -1 with errno ENAMETOOLONG when the
// name would not fit whole: a name cut short could be that of another file. Buffer then holds "".
int join_path(path_buffer &buffer, std::initializer_list<std::string_view> parts);

// The directory part of path, its final slash included; empty for a bare name.
std::string_view directory_part(const char *path);
