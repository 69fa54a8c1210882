/*
 * Guards free text against a dropped sentence: the whole text is translated once, the characters
 * of source and result that are not white space are counted, and a result too short for its source
 * leads to two more calls on halves cut at a sentence end. The halves are then joined with or
 * without a blank, depending on the characters at the seam. No state is kept and the model is
 * reached through the callable passed in, so one call costs at most three translations.
 */
#include "translation/opus_fallback.h"

#include <cstdlib>
#include <vector>

#include "common/log.h"
#include "translation/opus_mt_engine.h"
#include "translation/unicode_scan.h"

namespace ql::translation {
namespace {

bool is_sentence_end(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

// The stop in 3.14 or readme.txt is followed by a digit or a letter, so it is no split point.
// Everything from U+4E00 up passes, because Chinese puts no blank between sentences.
bool may_follow_sentence_end(char32_t c) {
    return is_white_space(c) || c == U'"' || c == U'\u201D' || c == U'\u300D' || c == U'\uFF09' || c >= U'\u4E00';
}

bool is_han(char32_t c) { return (c >= U'\u4E00' && c <= U'\u9FFF') || (c >= U'\u3400' && c <= U'\u4DBF'); }

std::size_t non_white_chars(std::string_view text) {
    std::size_t n = 0;
    for_each_code_point(text, [&](char32_t c) { n += is_white_space(c) ? 0 : 1; });
    return n;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_near_middle(std::string_view text) {
    struct Point {
        std::size_t byte;
        std::size_t chars_before;
    };
    std::vector<Point> points;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint c = code_point_at(text, i);
        i += c.bytes;
        ++chars;
        if (is_sentence_end(c.cp) && i < text.size() && may_follow_sentence_end(code_point_at(text, i).cp))
            points.push_back({i, chars});
    }
    // Distances are measured in code points but the cut is made in bytes, so each point carries
    // both. With 50 characters mid is 25, and of sentence ends after 20 and 32 characters the
    // first wins, 5 away against 7. On a tie the earlier point stays.
    const std::size_t mid = chars / 2;
    const Point* best = nullptr;
    std::size_t best_distance = 0;
    for (const auto& p : points) {
        if (p.byte == 0 || p.byte >= text.size()) continue;
        const std::size_t distance = p.chars_before > mid ? p.chars_before - mid : mid - p.chars_before;
        if (!best || distance < best_distance) {
            best = &p;
            best_distance = distance;
        }
    }
    if (!best) return std::nullopt;
    const std::string_view first = trim(text.substr(0, best->byte));
    const std::string_view second = trim(text.substr(best->byte));
    if (char_count(first) < FALLBACK_MIN_HALF_CHARS || char_count(second) < FALLBACK_MIN_HALF_CHARS)
        return std::nullopt;
    return std::pair{std::string(first), std::string(second)};
}

std::string join_halves(const std::string& first, const std::string& second) {
    char32_t last = 0;
    for_each_code_point(first, [&](char32_t c) { last = c; });
    const char32_t next = second.empty() ? 0 : code_point_at(second, 0).cp;
    if (!first.empty() && !second.empty() && is_han(last) && is_han(next)) return first + second;
    return first + " " + second;
}

Result<std::string> translate_in_two_parts(const std::string& text, bool target_is_chinese,
                                           const TranslateCall& translate) {
    auto whole = translate(text);
    if (!whole) return whole;
    const std::size_t s = non_white_chars(text);
    const std::size_t t = non_white_chars(*whole);
    if (s < FALLBACK_MIN_SOURCE_CHARS || t == 0) return whole;
    const float ratio = static_cast<float>(t) / static_cast<float>(s);
    // Into Chinese, 100 source characters need at least 28 in the result; into English, 50 need at
    // least 60.
    if (ratio >= (target_is_chinese ? FALLBACK_RATIO_TO_CHINESE : FALLBACK_RATIO_TO_ENGLISH)) return whole;
    log_warn(ENGINE_LOG_TARGET, "疑似丢句（输入 {} 字符 → 译文 {} 字符），启用两段式回退翻译", s, t);
    auto halves = split_near_middle(text);
    if (!halves) return whole;
    auto first = translate(halves->first);
    if (!first) return first;
    auto second = translate(halves->second);
    if (!second) return second;
    // Joining an empty half would lose part of the text, so the whole translation is kept instead.
    if (first->empty() || second->empty()) return whole;
    return join_halves(*first, *second);
}

}  // namespace ql::translation
