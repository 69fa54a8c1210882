#pragma once
// The user choices kept in the settings table, applied once at start-up to the process-wide
// values that translation, the paragraph flow and summaries read.

#include <optional>
#include <string>

#include "database/sqlite/connection_pool.h"

namespace ql::app {

struct PersistedSettings {
    std::optional<std::string> engine{};          // translation.engine
    std::optional<std::string> target_lang{};   // translation.target_lang
    std::optional<std::string> home_lang{};     // translation.home_lang
    std::optional<std::string> flow_pause_secs{};// transcript.flow_pause_secs
    std::optional<std::string> summary_api_config{};
    std::optional<std::string> summary_api_key{};
};

// Reads the five keys; a failed lookup counts as a missing key.
PersistedSettings read_persisted_settings(const database::ConnectionPool& pool);

// Applies them with their checks; nothing is logged or reported.
void apply_persisted_settings(const PersistedSettings& settings);

// An unsigned decimal: optional "+", digits only, fits 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(const std::string& text);

}  // namespace ql::app
