// Visual encoding of bytes for texts that must stay on one line and split
// at blanks: every byte that is not graphic, a backslash, or one of a caller's extra bytes is
// written as an escape of plain graphic characters, which reads back as that one byte whatever
// follows it. Works byte by byte, as in the C locale.
#pragma once

#include <cstddef>

inline constexpr int VIS_OCTAL = 0x01;  // encoded bytes as a backslash and three octal digits
inline constexpr int VIS_CSTYLE = 0x02; // C escapes (\n, \t, \s, ...) and \M-x, \^X for the rest

// Longest encoding of one input byte.
inline constexpr size_t VIS_MAX_BYTE = 4;

// Encodes the text src into dst, which holds size bytes, and ends dst with a NUL whenever size is
// not 0; extra names bytes to encode besides the non-graphic ones and the backslash. Returns the
// length of the encoded text, or -1 with errno ENOSPC when it does not fit, in which case dst
// holds the encodings of as many whole input bytes as fit. Never writes outside dst.
int strsnvis(char *dst, size_t size, const char *src, int flags, const char *extra);
