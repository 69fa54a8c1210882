#pragma once
// The translation choices the whole process reads: engine, target and home language.
// Each is a text behind its own lock; a broken lock reads as the default.

#include <string>
#include <string_view>

namespace ql::translation {

inline constexpr const char* DEFAULT_TRANSLATION_ENGINE = "opus";
inline constexpr const char* DEFAULT_TARGET_LANG = "en";
inline constexpr const char* DEFAULT_HOME_LANG = "zh";

bool is_translation_engine(std::string_view engine);  // "opus", "hymt2", "remote", "custom-api"
bool is_target_lang(std::string_view lang);           // the 13 target codes
bool is_home_lang(std::string_view lang);             // "en", "zh", "ko", "ja"

// "zh" for home "en", "en" otherwise.
std::string auto_target_lang(std::string_view home_lang);

std::string effective_translation_engine();
void set_translation_engine_value(std::string engine);
std::string current_target_lang();
void set_target_lang_value(std::string lang);
std::string current_home_lang();
void set_home_lang_value(std::string lang);

}  // namespace ql::translation
