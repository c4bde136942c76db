// libFuzzer harness for the flag-name parser. The input is a -f text. A text is either accepted,
// left as it was, with bits only of the named flags and no bit both set and cleared, or refused
// with the text pointer at the start of a word within the input, a word that names no flag and
// follows only words that do.
// Built and run by tests/fuzz/run-fuzzers, not by the test suite.
#include "platform/file_flags.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned long NAMED_FLAGS =
    UF_NODUMP | UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND;

struct parse_result {
    int status;
    unsigned long set;
    unsigned long clear;
    size_t offset; // of the text pointer in the buffer
};

// Parses a copy of text; the copy is left in *buffer, as the parser may cut it.
parse_result parse(const std::string &text, std::string *buffer, bool want_clear)
{
    *buffer = text;
    char *start = buffer->data();
    char *pointer = start;
    parse_result result{};
    result.set = result.clear = ~0ul;
    result.status = strtofflags(&pointer, &result.set, want_clear ? &result.clear : nullptr);
    // Outside the buffer the difference itself would be undefined; compare before subtracting.
    if (pointer < start || pointer > start + text.size())
        abort();
    result.offset = static_cast<size_t>(pointer - start);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));

    std::string buffer;
    parse_result full = parse(text, &buffer, true);
    if (full.status == 0) {
        if (full.offset != 0 || buffer != text || (full.set & full.clear) != 0 ||
            ((full.set | full.clear) & ~NAMED_FLAGS) != 0)
            abort();
    } else {
        // The refused word: at the start or after a comma, not empty, cut at its comma.
        size_t at = full.offset;
        size_t end = text.find(',', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if ((at != 0 && text[at - 1] != ',') || word.empty() ||
            strcmp(buffer.c_str() + at, word.c_str()) != 0)
            abort();
        std::string scratch;
        if (parse(word, &scratch, true).status == 0 ||
            (at != 0 && parse(text.substr(0, at - 1), &scratch, true).status != 0))
            abort();
    }
    // Without a place for the cleared bits the same text gives the same answer and the same set.
    std::string again;
    parse_result without_clear = parse(text, &again, false);
    if (without_clear.status != full.status || without_clear.offset != full.offset ||
        (full.status == 0 && without_clear.set != full.set))
        abort();
    return 0;
}
