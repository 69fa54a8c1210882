/*
 * Text helpers for device names held as UTF-8: trimming, lower-casing and suffix comparison.
 * Trimming and lower-casing use ICU's Unicode data and also accept malformed bytes, which they
 * keep; the suffix comparison works on bytes and folds ASCII letters only.
 */
#include "audio/devices/name_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace ql::audio {

namespace {

// U8_NEXT advances i itself and yields a negative value for an ill-formed sequence. Empty text is
// valid.
bool valid_utf8(std::string_view text) {
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < n) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, n, c);
        // A malformed sequence stops the trimming and stays in the result.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = next;
    }
    std::int32_t end = n;
    // For text that is all white space, begin has already reached n, so this loop is skipped and
    // the result is empty.
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin),
                                   static_cast<std::size_t>(end - begin)));
}

std::string to_lower_unicode(std::string_view text) {
    // ICU would replace malformed bytes with U+FFFD; this path keeps them and lowers only A to Z.
    if (!valid_utf8(text)) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        });
        return out;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the system language: Turkish rules would
    // turn "I" into a dotless letter, and "AIRPODS" would no longer match "airpods".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool ends_with_ascii_case_insensitive(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    auto tail = text.substr(text.size() - suffix.size());
    // Bytes outside A to Z must be equal as they stand. An empty suffix matches any text.
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        auto a = static_cast<unsigned char>(tail[i]), b = static_cast<unsigned char>(suffix[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace ql::audio
