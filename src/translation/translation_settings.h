#pragma once
// The translation choices the whole process reads: engine, target and home language, each
// a text behind its own lock, and the rule that turns the stored engine into the one used.

#include <optional>
#include <string>
#include <string_view>

#include "summary/summary_api_config.h"

namespace ql::translation {

inline constexpr const char* DEFAULT_TRANSLATION_ENGINE = "opus";
inline constexpr const char* DEFAULT_TARGET_LANG = "en";
inline constexpr const char* DEFAULT_HOME_LANG = "zh";

bool is_translation_engine(std::string_view engine);  // "opus", "hymt2", "remote", "custom-api"
bool is_target_lang(std::string_view lang);           // the 13 target codes
bool is_home_lang(std::string_view lang);             // "en", "zh", "ko", "ja"

// "zh" for home "en", "en" otherwise.
std::string auto_target_lang(std::string_view home_lang);

// The engine actually used: a stored "custom-api" without a usable chat configuration, or
// "remote" while the remote switch is off or no address exists, is used as "opus". The
// stored choice itself is never rewritten.
std::string effective_translation_engine();
// The stored choice, as set.
std::string stored_translation_engine();
void set_translation_engine_value(std::string engine);
std::string current_target_lang();
void set_target_lang_value(std::string lang);
std::string current_home_lang();
void set_home_lang_value(std::string lang);

// The summary chat configuration when it can serve translation: a non-blank endpoint and
// the protocol "openai" or "anthropic". Handed on as stored.
std::optional<summary::SummaryApiConfig> custom_api_config();

}  // namespace ql::translation
