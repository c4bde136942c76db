// Fixed buffers for the names the installer composes.
#pragma once

#include <cstddef>

inline constexpr size_t PATH_BUFFER_SIZE = 1024;

// One composed name; taken by reference, so that its size goes with it into every function.
using path_buffer = char[PATH_BUFFER_SIZE];

// Formats into buffer as snprintf does. Returns 0, or -1 with errno ENAMETOOLONG when the name
// would not fit whole: a name cut short could be that of another file. Buffer then holds "".
int format_path(path_buffer &buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
