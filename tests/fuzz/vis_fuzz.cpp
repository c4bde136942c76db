// libFuzzer harness for the visual encoder. The input is a flags byte, the length of the extra
// set (with the high bit and no length, a null set) and its bytes, a byte that picks a short buffer
// size, and the text. Into a buffer of the documented worst case the encoding always fits, is
// graphic throughout and decodes back to the text; into a shorter one it fails with ENOSPC and
// holds the longest prefix of whole encodings. Built and run by tests/fuzz/run-fuzzers, not by the
// test suite.
#include "platform/vis.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_graphic(unsigned char c)
{
    return c >= 0x21 && c <= 0x7e;
}

int octal_digit(char c)
{
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// The byte of a C escape letter, or -1.
int c_escape_byte(char letter)
{
    switch (letter) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 'b':
        return '\b';
    case 'a':
        return '\a';
    case 'v':
        return '\v';
    case 't':
        return '\t';
    case 'f':
        return '\f';
    case 's':
        return ' ';
    default:
        return -1;
    }
}

// The byte of a control form ^X, or -1.
int control_byte(char c)
{
    if (c == '?')
        return 0x7f;
    if (c >= '@' && c <= '_')
        return c - '@';
    return -1;
}

// The forms of escape, each allowed only with some flags.
enum escape_form { OCTAL_FORM, C_FORM, META_FORM, PLAIN_META_FORM, GRAPHIC_FORM };

bool form_allowed(escape_form form, int flags)
{
    bool c_style = (flags & VIS_CSTYLE) != 0;
    bool octal = (flags & VIS_OCTAL) != 0;
    switch (form) {
    case OCTAL_FORM:
        return true;
    case C_FORM:
        return c_style;
    case META_FORM:
        return !octal;
    case PLAIN_META_FORM:
        return !octal && !c_style;
    default:
        return c_style;
    }
}

// Reads one escape at text (just after its backslash) as a reader reads it, knowing nothing of
// the flags: three octal digits, a C escape letter, the meta forms \M-x, \M^X and \^X, the
// plain form \-x, or any other graphic byte as itself. Returns the byte and stores the length of
// the escape and its form, or returns -1 where no escape starts.
int read_escape(const char *text, size_t *length, escape_form *form)
{
    if (int d0 = octal_digit(text[0]); d0 != -1) {
        int d1 = octal_digit(text[1]);
        int d2 = d1 == -1 ? -1 : octal_digit(text[2]);
        *length = 3;
        *form = OCTAL_FORM;
        return d2 == -1 || d0 > 3 ? -1 : d0 * 64 + d1 * 8 + d2;
    }
    if (int byte = c_escape_byte(text[0]); byte != -1) {
        *length = 1;
        *form = C_FORM;
        return byte;
    }
    if (text[0] == 'M' && (text[1] == '-' || text[1] == '^') && text[2] != '\0') {
        int low = text[1] == '-' ? static_cast<unsigned char>(text[2]) : control_byte(text[2]);
        *length = 3;
        *form = META_FORM;
        return low == -1 ? -1 : (low | 0x80);
    }
    if (text[0] == '^' && text[1] != '\0') {
        *length = 2;
        *form = META_FORM;
        return control_byte(text[1]);
    }
    if (text[0] == '-' && text[1] != '\0') {
        *length = 2;
        *form = PLAIN_META_FORM;
        return static_cast<unsigned char>(text[1]);
    }
    *length = 1;
    *form = GRAPHIC_FORM;
    return is_graphic(static_cast<unsigned char>(text[0])) ? static_cast<unsigned char>(text[0])
                                                           : -1;
}

// Decodes an encoded text; false when it holds what no encoding with these flags produces, such
// as a byte that should have been encoded standing as itself, or a form of other flags.
bool decode(const char *text, int flags, const char *extra, std::string *out)
{
    out->clear();
    for (size_t i = 0; text[i] != '\0';) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            if (!is_graphic(c) || (extra != nullptr && strchr(extra, c) != nullptr))
                return false;
            out->push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t length = 0;
        escape_form form = GRAPHIC_FORM;
        int byte = read_escape(text + i + 1, &length, &form);
        if (byte <= 0 || !form_allowed(form, flags))
            return false;
        out->push_back(static_cast<char>(byte));
        i += 1 + length;
    }
    return true;
}

bool all_graphic(const char *text)
{
    for (; *text != '\0'; ++text)
        if (!is_graphic(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

size_t encoded_length(unsigned char c, int flags, const char *extra)
{
    char text[2] = {static_cast<char>(c), '\0'};
    char out[VIS_MAX_BYTE + 1];
    int n = strsnvis(out, sizeof out, text, flags, extra);
    if (n < 1 || static_cast<size_t>(n) > VIS_MAX_BYTE)
        abort();
    return static_cast<size_t>(n);
}

// Into a buffer of exactly size bytes (less than the encoding needs) the call fails with ENOSPC
// and leaves the encodings of the longest prefix of whole bytes that fits with its NUL.
void check_short_buffer(const std::string &text, int flags, const char *extra, size_t size)
{
    std::vector<char> buffer(size);
    errno = 0;
    if (strsnvis(buffer.data(), size, text.c_str(), flags, extra) != -1 || errno != ENOSPC)
        abort();
    if (size == 0)
        return;
    if (memchr(buffer.data(), '\0', size) == nullptr)
        abort();
    std::string prefix;
    if (!decode(buffer.data(), flags, extra, &prefix) ||
        text.compare(0, prefix.size(), prefix) != 0 || prefix.size() >= text.size())
        abort();
    unsigned char next = static_cast<unsigned char>(text[prefix.size()]);
    if (strlen(buffer.data()) + encoded_length(next, flags, extra) + 1 <= size)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    int flags = data[0] & (VIS_OCTAL | VIS_CSTYLE);
    size_t extra_length = data[1] % 8;
    if (size < 3 + extra_length)
        return 0;
    std::string extra(reinterpret_cast<const char *>(data + 2), extra_length);
    extra.resize(strlen(extra.c_str()));
    unsigned char short_pick = data[2 + extra_length];
    const uint8_t *rest = data + 3 + extra_length;
    std::string text(reinterpret_cast<const char *>(rest), size - 3 - extra_length);
    text.resize(strlen(text.c_str()));

    size_t worst = VIS_MAX_BYTE * text.size() + 1;
    std::vector<char> buffer(worst);
    // A null extra set is an empty one.
    const char *extra_set = extra.empty() && (data[1] & 0x80) != 0 ? nullptr : extra.c_str();
    int n = strsnvis(buffer.data(), worst, text.c_str(), flags, extra_set);
    if (n < 0 || static_cast<size_t>(n) != strlen(buffer.data()))
        abort();
    if (!all_graphic(buffer.data()))
        abort();
    std::string decoded;
    if (!decode(buffer.data(), flags, extra_set, &decoded) || decoded != text)
        abort();
    check_short_buffer(text, flags, extra_set, short_pick % (static_cast<size_t>(n) + 1));
    return 0;
}
