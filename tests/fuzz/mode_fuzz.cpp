// libFuzzer harness for the mode parser. The input is a file-creation mask (2 bytes), a base
// mode (4 bytes, any bits, file type included) and the mode text. A text is either refused with
// EINVAL or parsed into a set whose result keeps every bit of the base outside 07777, in which
// only the directory type has a say; an octal text sets exactly its value.
// Built and run by tests/fuzz/run-fuzzers, not by the test suite.
#include "platform/mode.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr mode_t PERMISSION_BITS = 07777;
constexpr size_t HEADER = 6;

// The value of a text of octal digits, or -1 when it is not one or exceeds the permission bits.
long octal_value(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("01234567") != std::string::npos)
        return -1;
    long value = 0;
    for (char c : text) {
        value = value * 8 + (c - '0');
        if (value > PERMISSION_BITS)
            return -1;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER)
        return 0;
    uint16_t mask = 0;
    uint32_t base = 0;
    memcpy(&mask, data, sizeof mask);
    memcpy(&base, data + sizeof mask, sizeof base);
    // The text ends at its first NUL, as a command-line argument would.
    std::string text(reinterpret_cast<const char *>(data + HEADER), size - HEADER);
    text.resize(strlen(text.c_str()));

    errno = 0;
    mode_change *set = parse_mode(text.c_str(), mask & 0777);
    if (set == nullptr) {
        if (errno != EINVAL && errno != ENOMEM)
            abort();
        if (octal_value(text) != -1)
            abort();
        return 0;
    }
    mode_t result = getmode(set, base);
    if ((result & ~PERMISSION_BITS) != (base & ~PERMISSION_BITS))
        abort();
    long octal = octal_value(text);
    if (octal != -1 && (result & PERMISSION_BITS) != static_cast<mode_t>(octal))
        abort();
    // Of the bits outside 07777 only the directory type counts: it makes X act.
    mode_t plain = (base & PERMISSION_BITS) | (S_ISDIR(base) ? S_IFDIR : 0);
    if ((getmode(set, plain) & PERMISSION_BITS) != (result & PERMISSION_BITS))
        abort();
    free(set);
    return 0;
}
