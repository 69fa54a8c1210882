/*
 * Walks UTF-8 text one character at a time and builds trimming, blank tests and validation on that
 * walk. utf8_char_at reports an invalid byte as code point -1 with a length of one, so the loops
 * keep advancing through damaged text. Lower-casing takes another path, through UTF-16 buffers and
 * ICU's string functions.
 */
#include "history/unicode_text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace ql::history {

Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(at);
    UChar32 c;
    // Moves i past the sequence and sets c negative when it is ill-formed. In that case i is
    // ignored and a single byte is returned.
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    // An invalid sequence is taken one byte at a time.
    if (c < 0) return {-1, text.substr(at, 1)};
    return {c, text.substr(at, static_cast<std::size_t>(i) - at)};
}

// The test for a negative value keeps the -1 of an invalid byte away from ICU's property lookups,
// here and in the next two functions.
bool is_control(int cp) { return cp >= 0 && u_charType(cp) == U_CONTROL_CHAR; }
bool is_format(int cp) { return cp >= 0 && u_charType(cp) == U_FORMAT_CHAR; }
bool is_white_space(int cp) { return cp >= 0 && u_isUWhiteSpace(cp); }

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto ch = utf8_char_at(text, start);
        if (!is_white_space(ch.cp)) break;
        start += ch.bytes.size();
    }
    std::size_t end = start;
    // Scans forward and remembers the end of the last character that is not white space. For " a b
    // " start is 1 and end moves to 2, then 4, giving "a b". Text of white space alone leaves end
    // equal to start.
    for (std::size_t i = start; i < text.size();) {
        auto ch = utf8_char_at(text, i);
        i += ch.bytes.size();
        if (!is_white_space(ch.cp)) end = i;
    }
    return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto ch = utf8_char_at(text, i);
        if (ch.cp < 0) return false;
        i += ch.bytes.size();
    }
    return true;
}

std::string to_lower(std::string_view text) {
    // UTF-16 for ICU; lower case may grow a text (U+0130 becomes two characters), at most
    // threefold.
    const auto n = static_cast<int32_t>(text.size());
    // UTF-8 never needs more UTF-16 units than it has bytes, so this size is enough. Invalid
    // sequences become U+FFFD.
    std::u16string wide(text.size(), u'\0');
    int32_t wide_len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), n, &wide_len, text.data(), n, 0xFFFD, nullptr, &status);
    // ICU's warning for a result that fills the buffer without a terminator is not a failure. On a
    // real failure the text is returned unchanged.
    if (U_FAILURE(status)) return std::string(text);

    std::u16string lower(static_cast<std::size_t>(wide_len) * 3 + 1, u'\0');
    const int32_t lower_len =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return std::string(text);

    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units.
    std::string out(static_cast<std::size_t>(lower_len) * 3, '\0');
    int32_t out_len = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

}  // namespace ql::history
