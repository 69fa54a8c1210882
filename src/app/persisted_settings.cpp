/*
 * Carries stored choices from the settings table into process-wide values in two steps: reading
 * collects raw texts, applying checks each one before setting it. Unusable engine, home language
 * and pause values leave the current value alone.
 */
#include "app/persisted_settings.h"

#include "transcription/flow_settings.h"
#include "database/repositories/setting.h"
#include "summary/summary_api_config.h"
#include "translation/translation_settings.h"

namespace ql::app {

PersistedSettings read_persisted_settings(const database::ConnectionPool& pool) {
    auto get = [&pool](const char* key) -> std::optional<std::string> {
        auto r = database::SettingRepository::get(pool, key);
        return r ? *r : std::nullopt;
    };
    PersistedSettings s;
    s.engine = get("translation.engine");
    s.target_lang = get("translation.target_lang");
    s.home_lang = get("translation.home_lang");
    s.flow_pause_secs = get("transcript.flow_pause_secs");
    s.summary_api_config = get("summary.api_config");
    s.summary_api_key = get("summary.api_key");
    return s;
}

std::optional<std::uint64_t> parse_unsigned_decimal(const std::string& text) {
    std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (i >= text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 gives
        // exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void apply_persisted_settings(const PersistedSettings& s) {
    auto summary_config = summary::load_summary_api_config(s.summary_api_config, s.summary_api_key);
    // A configuration that fails to load clears the summary setting, just as an absent one does.
    summary::set_summary_api_config(summary_config ? std::move(*summary_config) : std::nullopt);

    if (s.engine && translation::is_translation_engine(*s.engine)) translation::set_translation_engine_value(*s.engine);
    // Must precede the target language, whose fallback is derived from the current home language.
    if (s.home_lang && translation::is_home_lang(*s.home_lang)) translation::set_home_lang_value(*s.home_lang);
    if (s.target_lang) {
        // An unsupported stored target is replaced by the automatic one; with no stored target the
        // current value stays.
        translation::set_target_lang_value(translation::is_target_lang(*s.target_lang)
                                               ? *s.target_lang
                                               : translation::auto_target_lang(translation::current_home_lang()));
    }
    if (s.flow_pause_secs) {
        auto secs = parse_unsigned_decimal(*s.flow_pause_secs);
        // The parser accepts "+15" as 15 but refuses "", "+" and "-1"; a parsed number must also
        // be a supported pause.
        if (secs && transcription::is_supported_flow_pause_secs(*secs)) transcription::FLOW_PAUSE_SECS.store(*secs);
    }
}

}  // namespace ql::app
