/*
 * Splits a long recognised text at sentence marks and packs neighbouring sentences into groups, in
 * their original order. The text is trimmed, cut into sentences, grouped by length, and each group
 * is joined with single spaces. Trimming, the sentence search and the time shares all go through
 * decode(), so they work on characters rather than bytes.
 */
#include "vad/text_segment_split.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace ql::vad {
namespace {

// One decoded character and its byte length; malformed bytes count as one character each.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) return {b, 1};
    // Keeps the payload bits of the lead byte, then adds six per following byte: C3 A9 gives 3,
    // then 3 << 6 | 0x29 = 0xE9.
    char32_t c = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool ends_sentence(char32_t c) {
    switch (c) {
        case U'.': case U'!': case U'?': case U';':
        case 0x3002: case 0xFF01: case 0xFF1F: case 0xFF1B: case 0x2026:
            return true;
        default:
            return false;
    }
}

std::string trim(std::string_view s) {
    std::size_t from = 0;
    while (from < s.size()) {
        auto [c, len] = decode(s, from);
        if (!is_white(c)) break;
        from += len;
    }
    // `to` moves to the end of each non-white character and so rests after the last one. Scanning
    // forward avoids having to find character starts from the back.
    std::size_t to = from, i = from;
    while (i < s.size()) {
        auto [c, len] = decode(s, i);
        i += len;
        if (!is_white(c)) to = i;
    }
    return std::string(s.substr(from, to - from));
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode(s, i).second;
    return n;
}

}  // namespace

std::vector<TimedText> split_long_text_segment(const TimedText& record) {
    TimedText whole = record;
    whole.text = trim(record.text);
    const std::size_t l = char_count(whole.text);
    if (l <= MAX_TEXT_SEGMENT_CHARS) return {whole};

    std::vector<std::string> sentences;
    std::string current;
    for (std::size_t i = 0; i < whole.text.size();) {
        auto [c, len] = decode(whole.text, i);
        current.append(whole.text, i, len);
        i += len;
        if (ends_sentence(c)) {
            if (auto t = trim(current); !t.empty()) sentences.push_back(std::move(t));
            current.clear();
        }
    }
    if (auto t = trim(current); !t.empty()) sentences.push_back(std::move(t));
    // A text that forms a single sentence comes back uncut, however long it is.
    if (sentences.size() < 2) return {whole};

    std::vector<std::vector<std::string>> groups;
    std::size_t group_chars = 0;
    for (auto& sentence : sentences) {
        const std::size_t k = char_count(sentence);
        // A sentence longer than the limit gets a group of its own and is not cut.
        if (groups.empty() || (!groups.back().empty() && group_chars + k > MAX_TEXT_SEGMENT_CHARS)) {
            groups.emplace_back();
            group_chars = 0;
        }
        groups.back().push_back(std::move(sentence));
        group_chars += k;
    }

    // If the end lies before the start the span is 0, and the pieces all sit at start_ms.
    const double span = std::max(0.0, record.end_ms - record.start_ms);
    std::vector<TimedText> out;
    std::size_t c = 0;
    for (const auto& group : groups) {
        std::string text;
        for (const auto& s : group) {
            if (!text.empty()) text += ' ';
            text += s;
        }
        const std::size_t g = char_count(text);
        // Sentences of 120, 90 and 88 characters with single spaces make l = 300 and groups of 120
        // and 179. Over 30000 ms from 0 they get 0 to 12000 and 12000 to 29900. The min caps the
        // end, since joining can add spaces that the source text did not have.
        out.push_back(TimedText{text, record.speaker,
                                record.start_ms + span * static_cast<double>(c) / static_cast<double>(l),
                                record.start_ms + span * static_cast<double>(std::min(l, c + g)) / static_cast<double>(l)});
        c += g;
    }
    return out;
}

}  // namespace ql::vad
