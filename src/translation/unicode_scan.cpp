/*
 * Decodes UTF-8 one code point at a time and builds counting, trimming and cutting on that single
 * decoder. A malformed sequence uses up one byte, so the walks move forward on broken text too.
 * The trimmed and cut results are views into the caller's text and last only as long as it does.
 */
#include "translation/unicode_scan.h"

namespace ql::translation {

// Needs i below s.size(). For E4 BD A0 the lead byte gives 4, then (4 << 6) | 3D is 13D and (13D
// << 6) | 20 is 4F60, with 3 bytes used.
CodePoint code_point_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; cp = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; cp = b0 & 0x07; }
    else return {0xFFFD, 1};
    if (i + n > s.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above 10FFFF. E0 80 80 decodes to 0, which is
    // below 800, so it counts as three invalid characters.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0xFFFD, 1};
    return {cp, n};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for_each_code_point(text, [&](char32_t) { ++n; });
    return n;
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const CodePoint c = code_point_at(text, i);
        if (!is_white_space(c.cp)) break;
        i += c.bytes;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    // White space is never an invalid byte, so scanning forward and remembering the end of
    // the last non-white character is exact.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint c = code_point_at(text, i);
        i += c.bytes;
        if (!is_white_space(c.cp)) end = i;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) i += code_point_at(text, i).bytes;
    return text.substr(0, i);
}

}  // namespace ql::translation
