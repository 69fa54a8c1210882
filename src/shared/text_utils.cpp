/*
 * Decodes UTF-8 leniently and builds text clean-up on it. The decoder takes the bytes at an offset
 * as one code point or one invalid byte, and its callers advance by the length it reports. The
 * path and log helpers work on the repaired copy, so they meet only valid UTF-8. Trimming runs the
 * same decoder from both ends but returns a view into the caller's text, which must outlive the
 * result.
 */
#include "shared/text_utils.h"

#include <cstdint>

#include <fmt/format.h>

namespace ql::shared {
namespace {

// Lies above U+10FFFF, so no decoded code point can equal it.
constexpr char32_t INVALID = 0xFFFFFFFF;

// Decodes one code point at `i`; `len` gets the bytes taken (1 for an invalid byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    // Needs i < s.size(); the callers' loop conditions ensure it.
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    std::size_t n;
    char32_t cp;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms; refusing them here is why the range
    // check below has no n == 2 case.
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; cp = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; cp = b0 & 0x07; }
    else return INVALID;
    // len is still 1 here, so the caller resumes at the very next byte: a text ending in E2 82
    // gives two replacement characters, not one.
    if (i + n > s.size()) return INVALID;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return INVALID;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return INVALID;
    len = n;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

std::string log_text(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            // continue moves the for loop on, past the generic escape below.
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // c is unsigned, so bytes from 0x80 up fail both tests and multi-byte characters pass
        // through whole.
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len;
        if (decode_at(bytes, i, len) == INVALID) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len;
        const char32_t c = decode_at(text, start, len);
        if (c == INVALID || !is_white_space(c)) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last code point.
        std::size_t p = end - 1;
        while (p > start && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
        std::size_t len;
        const char32_t c = decode_at(text, p, len);
        // p + len != end catches stray continuation bytes: in "a", 20, 80 the step back lands on
        // the space, whose length 1 stops short of end, so nothing is trimmed.
        if (c == INVALID || p + len != end || !is_white_space(c)) break;
        end = p;
    }
    return text.substr(start, end - start);
}

}  // namespace ql::shared
