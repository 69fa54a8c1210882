#pragma once
// Whether a transcript line needs translating and in which direction, the source-language
// guess it rests on, the 13 target languages and direction texts such as "zh-en".

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ql::translation {

struct TranslationPlan {
    std::string direction{};    // "<source>-<target>"
    std::string source_lang{};  // "zh", "en", "ja" or "ko"
    std::string target_lang{};  // one of the 13 codes

    bool operator==(const TranslationPlan&) const = default;
};

// Nothing when the line needs no translation. Reads the effective engine and, for the
// target "auto", the home language. The local engine logs one Warn for a target it cannot
// serve.
std::optional<TranslationPlan> plan_translation(std::string_view text, std::string_view target);

// "ko" (any Hangul), "ja" (any Kana), "zh" (mostly Chinese) or "en".
std::string detect_source_lang(std::string_view text);
// Strictly more than 30 % of the non-white-space characters are CJK ideographs.
bool is_mostly_chinese(std::string_view text);

struct LanguageNames {
    std::string_view chinese{};
    std::string_view english{};
};
// Both names of a table code; two empty texts otherwise.
LanguageNames language_name(std::string_view code);

// (source, target) when the text is two table codes joined by "-", the source taken by the
// table's order.
std::optional<std::pair<std::string, std::string>> parse_translation_direction(std::string_view direction);

}  // namespace ql::translation
