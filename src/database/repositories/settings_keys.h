#pragma once
// Every key of the settings table. No other key is used.

#include <string_view>

namespace ql::database::settings_keys {

inline constexpr std::string_view TRANSLATION_ENGINE = "translation.engine";
inline constexpr std::string_view TRANSLATION_TARGET_LANG = "translation.target_lang";
inline constexpr std::string_view TRANSLATION_HOME_LANG = "translation.home_lang";
inline constexpr std::string_view TRANSCRIPT_FLOW_PAUSE_SECS = "transcript.flow_pause_secs";
inline constexpr std::string_view SUMMARY_API_CONFIG = "summary.api_config";
inline constexpr std::string_view SUMMARY_API_KEY = "summary.api_key";
inline constexpr std::string_view TRANSCRIPT_PROVIDER = "transcript.provider";
inline constexpr std::string_view TRANSCRIPT_MODEL = "transcript.model";
inline constexpr std::string_view TRANSCRIPT_API_KEY = "transcript.api_key";
inline constexpr std::string_view MODEL_PROVIDER = "model.provider";
inline constexpr std::string_view MODEL_NAME = "model.name";
inline constexpr std::string_view MODEL_WHISPER_MODEL = "model.whisper_model";
inline constexpr std::string_view MODEL_OLLAMA_ENDPOINT = "model.ollama_endpoint";
inline constexpr std::string_view MODEL_API_KEY = "model.api_key";
inline constexpr std::string_view EXPORT_DEFAULT_DIR = "export.default_dir";
inline constexpr std::string_view ONBOARDING_COMPLETED = "onboarding.completed";
inline constexpr std::string_view WELCOME_DISABLED = "welcome.disabled";
inline constexpr std::string_view WELCOME_SEEN_BUILD = "welcome.seen_build";
inline constexpr std::string_view LEGAL_CONSENT_ACCEPTED_AT = "legal.consent_accepted_at";
inline constexpr std::string_view RECORDER_MIC_HINT_DISMISSED = "recorder.micHintDismissed";
inline constexpr std::string_view REMOTE_SERVICE_CREDENTIAL = "remote.service_credential";

// Keys whose values are credentials (or hold one): sealed at rest, never logged. The summary
// configuration row stays listed so a row of the older form, key included, is still opened.
inline constexpr std::string_view CREDENTIAL_KEYS[] = {TRANSCRIPT_API_KEY, MODEL_API_KEY, SUMMARY_API_CONFIG,
                                                       SUMMARY_API_KEY, REMOTE_SERVICE_CREDENTIAL};

constexpr bool is_credential_key(std::string_view key) {
    for (auto k : CREDENTIAL_KEYS)
        if (k == key) return true;
    return false;
}

}  // namespace ql::database::settings_keys
