/*
 * Holds generated bytes back until they form whole characters that cannot begin a stop string.
 * Each push moves complete characters from bytes_ to held_, then releases held_ up to a stop match
 * or a possible start of one. A match empties both buffers and silences later calls; otherwise
 * finish hands out the rest.
 */
#include "token_text.h"

#include <algorithm>
#include <utility>

namespace ql::llama_helper {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Allowed range of the second byte after a lead byte (the first continuation byte).
bool second_ok(unsigned char lead, unsigned char b) {
    // The limits for E0 and F0 shut out overlong forms, ED shuts out surrogates, and F4 ends at
    // U+10FFFF.
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
    return b >= 0x80 && b <= 0xBF;
}

// Returns 0 for bytes that cannot start a character: continuation bytes, C0, C1 and F5 upwards.
int sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

// E4 BD alone returns nothing and stays in the buffer; once A0 is appended, the three bytes come
// out as one character.
std::string take_complete_utf8(std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int len = sequence_length(lead);
        if (len == 1) {
            out.push_back(bytes[i++]);
            continue;
        }
        if (len == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t k = 1;
        bool bad = false;
        for (; k < static_cast<std::size_t>(len) && i + k < n; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if (!(k == 1 ? second_ok(lead, b) : (b >= 0x80 && b <= 0xBF))) {
                bad = true;
                break;
            }
        }
        if (bad) {
            out += REPLACEMENT;
            // Skips only the bytes that fitted, so the offending one is read again as a lead: E4
            // 41 gives U+FFFD and then "A".
            i += k;
            continue;
        }
        if (k < static_cast<std::size_t>(len)) break;  // unfinished: wait for the next token
        out.append(bytes, i, static_cast<std::size_t>(len));
        i += static_cast<std::size_t>(len);
    }
    bytes.erase(0, i);
    return out;
}

TokenText::TokenText(std::vector<std::string> stop_strings) {
    // An empty stop string would match at position 0 and end the output at once.
    for (auto& s : stop_strings)
        if (!s.empty()) stops_.push_back(std::move(s));
}

std::string TokenText::push(std::string_view bytes) {
    if (stopped_) return {};
    bytes_.append(bytes);
    held_ += take_complete_utf8(bytes_);
    return release_checked();
}

std::string TokenText::release_checked() {
    std::size_t first = std::string::npos;
    // The earliest match of all stop strings wins; npos is the largest value, so a miss never
    // lowers the minimum.
    for (const auto& s : stops_) first = std::min(first, held_.find(s));
    if (first != std::string::npos) {
        stopped_ = true;
        std::string out = held_.substr(0, first);
        held_.clear();
        bytes_.clear();
        return out;
    }
    // Hold back the longest end of the text that could still grow into a stop string.
    std::size_t keep = 0;
    // Full matches were handled above, so proper prefixes are enough. With stop "END" and held_
    // "THE E", length 2 fails, length 1 matches, and "THE " goes out.
    for (const auto& s : stops_)
        for (std::size_t len = std::min(s.size() - 1, held_.size()); len > keep; --len)
            if (held_.compare(held_.size() - len, len, s, 0, len) == 0) {
                keep = len;
                break;
            }
    std::string out = held_.substr(0, held_.size() - keep);
    held_.erase(0, held_.size() - keep);
    return out;
}

std::string TokenText::finish() {
    if (stopped_) return {};
    std::string out = std::exchange(held_, {});
    // An unfinished character came after all of held_, so its single U+FFFD goes last.
    if (!bytes_.empty()) out += REPLACEMENT;
    bytes_.clear();
    return out;
}

}  // namespace ql::llama_helper
