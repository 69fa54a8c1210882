/*
 * Holds the chosen engine, target language and home language, and works out which engine is really
 * used. Each value has its own mutex, taken only inside read and write, which pass strings by
 * value. The setters store whatever they are given, so callers run the is_ checks first. Two
 * values read one after the other may straddle a change.
 */
#include "translation/translation_settings.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "shared/remote_switch.h"
#include "shared/remote_service.h"
#include "translation/unicode_scan.h"

namespace ql::translation {
namespace {

struct Guarded {
    std::mutex m;
    std::string value;
};

// Function-local statics give each setting its default on first access, even if that comes during
// another file's static initialization.
Guarded& engine() { static Guarded g{{}, DEFAULT_TRANSLATION_ENGINE}; return g; }
Guarded& target() { static Guarded g{{}, DEFAULT_TARGET_LANG}; return g; }
Guarded& home() { static Guarded g{{}, DEFAULT_HOME_LANG}; return g; }

std::string read(Guarded& g) {
    std::lock_guard lock(g.m);
    return g.value;
}
void write(Guarded& g, std::string v) {
    std::lock_guard lock(g.m);
    g.value = std::move(v);
}

// The match is exact and case-sensitive: "zh-hant" is not "zh-Hant".
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

bool is_translation_engine(std::string_view e) {
    static constexpr std::array<std::string_view, 4> engines{"opus", "hymt2", "remote", "custom-api"};
    return one_of(engines, e);
}
bool is_target_lang(std::string_view l) {
    static constexpr std::array<std::string_view, 13> langs{"zh-Hant", "yue", "zh", "en", "ja", "ko", "fr",
                                                            "de",      "es",  "ru", "pt", "th", "vi"};
    return one_of(langs, l);
}
bool is_home_lang(std::string_view l) {
    static constexpr std::array<std::string_view, 4> langs{"en", "zh", "ko", "ja"};
    return one_of(langs, l);
}

std::string auto_target_lang(std::string_view home_lang) { return home_lang == "en" ? "zh" : "en"; }

std::optional<summary::SummaryApiConfig> custom_api_config() {
    auto config = summary::current_summary_api_config();
    if (!config) return std::nullopt;
    // Trimmed for this test only; the endpoint is returned with its blanks.
    if (trim(config->endpoint).empty()) return std::nullopt;
    if (config->protocol != "openai" && config->protocol != "anthropic") return std::nullopt;
    return config;
}

// Worked out on each call, so a stored "remote" reads as "opus" while the switch is off and as
// "remote" again once it is on and an address exists.
std::string effective_translation_engine() {
    std::string e = read(engine());  // released before the other subsystems are asked
    if (e == "custom-api") return custom_api_config() ? e : DEFAULT_TRANSLATION_ENGINE;
    if (e == "remote") {
        const bool usable = shared::remote_enabled_flag().load() && shared::remote_endpoint_configured();
        return usable ? e : DEFAULT_TRANSLATION_ENGINE;
    }
    // "opus", "hymt2" and any unknown text pass through unchanged.
    return e;
}

std::string stored_translation_engine() { return read(engine()); }
void set_translation_engine_value(std::string v) { write(engine(), std::move(v)); }
std::string current_target_lang() { return read(target()); }
void set_target_lang_value(std::string v) { write(target(), std::move(v)); }
std::string current_home_lang() { return read(home()); }
void set_home_lang_value(std::string v) { write(home(), std::move(v)); }

}  // namespace ql::translation
