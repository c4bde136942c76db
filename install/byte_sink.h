// A plain sink for bytes: a function and the context it is given.
#pragma once

#include <cstddef>

// Where a producer hands each block of bytes: take(context, data, length). A sink without a
// function takes nothing, and the producer may then skip handing the bytes over at all.
struct byte_sink {
    void (*take)(void *context, const unsigned char *data, size_t length);
    void *context;
};
