#include "platform/vis.h"

#include <cerrno>
#include <cstring>

namespace {

bool is_graphic(unsigned char c)
{
    return c >= 0x21 && c <= 0x7e;
}

bool is_octal_digit(unsigned char c)
{
    return c >= '0' && c <= '7';
}

size_t encode_octal(unsigned char c, char *out)
{
    out[0] = '\\';
    out[1] = static_cast<char>('0' + ((c >> 6) & 7));
    out[2] = static_cast<char>('0' + ((c >> 3) & 7));
    out[3] = static_cast<char>('0' + (c & 7));
    return 4;
}

// Whether a backslash before c would read as the start of another escape: a digit as octal, a
// C escape letter as its control byte, M, ^ and - as the meta forms. Such a byte, where it must be
// encoded, takes the octal form, so that every encoding reads back as one byte.
bool starts_escape(unsigned char c)
{
    return is_octal_digit(c) || (c != 0 && std::strchr("nrbavtfsM^-", c) != nullptr);
}

// The C escape letter of c, or 0 when C has none for it.
char c_escape(unsigned char c)
{
    switch (c) {
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\b':
        return 'b';
    case '\a':
        return 'a';
    case '\v':
        return 'v';
    case '\t':
        return 't';
    case '\f':
        return 'f';
    case ' ':
        return 's';
    default:
        return 0;
    }
}

// The meta/control form: \M for the high bit, then ^X for a control byte or -X otherwise.
size_t encode_meta(unsigned char c, char *out)
{
    size_t n = 0;
    out[n++] = '\\';
    if (c & 0x80) {
        out[n++] = 'M';
        c &= 0x7f;
    }
    if (c < 0x20 || c == 0x7f) {
        out[n++] = '^';
        out[n++] = c == 0x7f ? '?' : static_cast<char>(c + '@');
    } else {
        out[n++] = '-';
        out[n++] = static_cast<char>(c);
    }
    return n;
}

// The octal form with VIS_OCTAL, else the meta/control form, except for a space with or without
// the high bit: \M- or \- followed by a space would be split at the blank, so it is octal too.
size_t encode_other(unsigned char c, int flags, char *out)
{
    if ((flags & VIS_OCTAL) || (c & 0x7f) == ' ')
        return encode_octal(c, out);
    return encode_meta(c, out);
}

size_t encode_c_style(unsigned char c, int flags, char *out)
{
    if (char letter = c_escape(c)) {
        out[0] = '\\';
        out[1] = letter;
        return 2;
    }
    if (is_graphic(c) && !starts_escape(c)) {
        out[0] = '\\';
        out[1] = static_cast<char>(c);
        return 2;
    }
    if (is_graphic(c))
        return encode_octal(c, out);
    return encode_other(c, flags, out);
}

// Writes the encoding of c into out (at least VIS_MAX_BYTE bytes); returns its length.
size_t encode_byte(unsigned char c, int flags, const char *extra, char *out)
{
    bool special = c != 0 && std::strchr(extra, c) != nullptr;
    if (is_graphic(c) && c != '\\' && !special) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (flags & VIS_CSTYLE)
        return encode_c_style(c, flags, out);
    return encode_other(c, flags, out);
}

} // namespace

int strsnvis(char *dst, size_t size, const char *src, int flags, const char *extra)
{
    if (extra == nullptr)
        extra = "";
    size_t used = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p != 0; ++p) {
        char piece[VIS_MAX_BYTE];
        size_t n = encode_byte(*p, flags, extra, piece);
        if (used + n + 1 > size) {
            if (size != 0)
                dst[used] = '\0';
            errno = ENOSPC;
            return -1;
        }
        std::memcpy(dst + used, piece, n);
        used += n;
    }
    if (size == 0) {
        errno = ENOSPC;
        return -1;
    }
    dst[used] = '\0';
    return static_cast<int>(used);
}
