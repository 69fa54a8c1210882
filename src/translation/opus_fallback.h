#pragma once
// The free-text path of the local model: translate the whole text with beam search and,
// when the result is suspiciously short for its source (a sign that the model dropped a
// sentence), translate the two halves around a sentence end near the middle and join them.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace ql::translation {

inline constexpr unsigned FALLBACK_BEAMS = 3;
inline constexpr std::size_t FALLBACK_MIN_SOURCE_CHARS = 40;
inline constexpr float FALLBACK_RATIO_TO_CHINESE = 0.28f;
inline constexpr float FALLBACK_RATIO_TO_ENGLISH = 1.2f;
inline constexpr std::size_t FALLBACK_MIN_HALF_CHARS = 10;

using TranslateCall = std::function<Result<std::string>(const std::string& text)>;

// Translates `text` once with `translate`, and again in two halves when the output is too
// short; `target_is_chinese` picks the ratio threshold.
Result<std::string> translate_in_two_parts(const std::string& text, bool target_is_chinese,
                                           const TranslateCall& translate);

// The two trimmed halves around the split point nearest the middle; none when the text
// has no usable split point or a half would be under the least length.
std::optional<std::pair<std::string, std::string>> split_near_middle(std::string_view text);
// Two translations joined directly across a Han seam, with one blank otherwise.
std::string join_halves(const std::string& first, const std::string& second);

}  // namespace ql::translation
