#pragma once
// The prompt the three language-model engines send and the cleaning of what comes back.
// Both are pure and may run on any thread.

#include <string>
#include <string_view>

namespace ql::translation {

// Hy-MT chat markers (U+FF5C and U+2581, never the ASCII look-alikes).
inline constexpr std::string_view PROMPT_HEAD = "<｜hy_begin▁of▁sentence｜><｜hy_User｜>";
inline constexpr std::string_view PROMPT_TAIL = "<｜hy_Assistant｜>";

// asr_mode selects the strict transcript form (live lines) over the plain one (free text).
// The text is used exactly as given.
std::string build_translation_prompt(std::string_view text, std::string_view source_lang,
                                     std::string_view target_lang, bool asr_mode);

// The model's whole answer without special tokens, leading labels, echoed tags, notes,
// echoed source lines and repeated paragraphs; possibly empty.
std::string clean_llm_translation(std::string_view raw, std::string_view source_lang, std::string_view target_lang);

// min(max(2 × characters, 64), 1024): the output budget of the language-model engines.
unsigned llm_max_tokens(std::string_view text);

}  // namespace ql::translation
