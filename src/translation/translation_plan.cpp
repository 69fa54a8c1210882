/*
 * Guesses a line's source language from its characters and joins it with the target into a
 * direction, or yields nothing when no translation is due. The effective engine decides the path:
 * LLM engines get the four-way guess and the home-language rule for "auto", while the others are
 * held to Chinese and English. Nothing is stored here; the settings are read anew on each call.
 */
#include "translation/translation_plan.h"

#include <array>

#include <fmt/format.h>

#include "common/log.h"
#include "translation/translation_settings.h"
#include "translation/unicode_scan.h"

namespace ql::translation {
namespace {

constexpr const char* LOG_TARGET = "app_lib::translation";

struct LanguageRow {
    std::string_view code, chinese, english;
};
// The order is the order in which directions are parsed.
constexpr std::array<LanguageRow, 13> LANGUAGES{{
    {"zh", "中文", "Chinese"},
    {"en", "英语", "English"},
    {"ja", "日语", "Japanese"},
    {"ko", "韩语", "Korean"},
    {"fr", "法语", "French"},
    {"de", "德语", "German"},
    {"es", "西班牙语", "Spanish"},
    {"ru", "俄语", "Russian"},
    {"pt", "葡萄牙语", "Portuguese"},
    {"zh-Hant", "繁体中文", "Traditional Chinese"},
    {"yue", "粤语", "Cantonese"},
    {"th", "泰语", "Thai"},
    {"vi", "越南语", "Vietnamese"},
}};

bool is_ideograph(char32_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }
bool is_hangul(char32_t c) { return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xAC00 && c <= 0xD7AF); }
bool is_kana(char32_t c) { return c >= 0x3040 && c <= 0x30FF; }

// An engine name not listed here takes the Chinese-English path in plan_translation.
bool is_llm_engine(std::string_view e) { return e == "hymt2" || e == "remote" || e == "custom-api"; }

}  // namespace

bool is_mostly_chinese(std::string_view text) {
    std::size_t n = 0, c = 0;
    for_each_code_point(text, [&](char32_t cp) {
        if (is_white_space(cp)) return;
        ++n;
        if (is_ideograph(cp)) ++c;
    });
    // Whole-number form of the 30 % test: 3 ideographs in 10 characters give 30 > 30, not enough,
    // while 4 give 40 > 30. Blank text counts as not Chinese.
    return n != 0 && 10 * c > 3 * n;
}

std::string detect_source_lang(std::string_view text) {
    bool kana = false, hangul = false;
    for_each_code_point(text, [&](char32_t cp) {
        hangul |= is_hangul(cp);
        kana |= is_kana(cp);
    });
    // Must come before the Chinese test, since Japanese lines may be mostly ideographs; a single
    // Kana settles it. A line with both scripts is "ko".
    if (hangul) return "ko";
    if (kana) return "ja";
    return is_mostly_chinese(text) ? "zh" : "en";
}

LanguageNames language_name(std::string_view code) {
    for (const auto& row : LANGUAGES)
        if (row.code == code) return {row.chinese, row.english};
    return {};
}

std::optional<std::pair<std::string, std::string>> parse_translation_direction(std::string_view direction) {
    for (const auto& row : LANGUAGES) {
        const auto k = row.code;
        // The length test comes first so that the index stays inside the text. "zh-Hant-en" passes
        // here for "zh", but its rest "Hant-en" is no target, so the loop goes on to "zh-Hant" and
        // finds "en".
        if (direction.size() <= k.size() || !direction.starts_with(k) || direction[k.size()] != '-') continue;
        const auto rest = direction.substr(k.size() + 1);
        if (is_target_lang(rest)) return std::pair{std::string(k), std::string(rest)};
    }
    return std::nullopt;
}

std::optional<TranslationPlan> plan_translation(std::string_view text, std::string_view target) {
    const std::string engine = effective_translation_engine();
    if (!is_llm_engine(engine)) {
        // The local models translate between Chinese and English only.
        const bool chinese = is_mostly_chinese(text);
        // The home language plays no part on this path.
        if (target == "auto") {
            if (chinese) return TranslationPlan{"zh-en", "zh", "en"};
            return TranslationPlan{"en-zh", "en", "zh"};
        }
        if (target != "zh" && target != "en") {
            log_warn(LOG_TARGET, "OPUS-MT 引擎不支持目标语言 {}，跳过翻译", target);
            return std::nullopt;
        }
        // Anything not mostly Chinese counts as "en" here, a Korean line included.
        const std::string source = chinese ? "zh" : "en";
        if (source == target) return std::nullopt;
        return TranslationPlan{fmt::format("{}-{}", source, target), source, std::string(target)};
    }
    std::string source = detect_source_lang(text);
    std::string resolved = target == "auto" ? auto_target_lang(current_home_lang()) : std::string(target);
    // With home "zh", "auto" resolves to "en", so an English line needs no plan. A Chinese line
    // with target "zh-Hant" does get one, "zh-zh-Hant", as the codes differ.
    if (!is_target_lang(resolved) || resolved == source) return std::nullopt;
    // Braced initializers run left to right, so the direction is formatted before both strings are
    // moved from.
    return TranslationPlan{fmt::format("{}-{}", source, resolved), std::move(source), std::move(resolved)};
}

}  // namespace ql::translation
