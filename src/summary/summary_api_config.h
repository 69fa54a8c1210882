#pragma once
// The chat-service configuration of summaries (also read by the custom translation engine).
// At rest the `summary.api_config` row holds {protocol, endpoint, model} and the key lives
// in the sealed row `summary.api_key`; pages see the key only as shared::CREDENTIAL_MASK,
// and a configuration that comes back with the mask means the stored key.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::summary {

struct SummaryApiConfig {
    std::string protocol{};  // "openai", "anthropic" or "gateway"; compared exactly
    std::string endpoint{};
    std::string apiKey{};
    std::string model{};
};

// All four members in declaration order.
void to_json(nlohmann::ordered_json& j, const SummaryApiConfig& c);

// A page's `config` argument: all four members, as an object (any order, unknown keys
// skipped) or an array in declaration order.
Result<SummaryApiConfig> decode_summary_api_config(const nlohmann::json& value);

// {"protocol":…,"endpoint":…,"model":…}, compact: the settings row, without the key.
std::string stored_summary_config_json(const SummaryApiConfig& config);

// The settings row: protocol, endpoint and model required, an older row's apiKey read
// when present. The error is the JSON reader's message.
Result<SummaryApiConfig> parse_summary_api_config(std::string_view text);

// The stored configuration from its two rows: none without a config row; the key from the
// key row, else an older config row's apiKey, else "".
Result<std::optional<SummaryApiConfig>> load_summary_api_config(const std::optional<std::string>& config_row,
                                                                const std::optional<std::string>& key_row);
// The same, reading both rows. Blocks on the pool.
Result<std::optional<SummaryApiConfig>> read_stored_summary_api_config(const database::ConnectionPool& pool);

// The in-memory copy (with its key) the translation engine reads.
std::optional<SummaryApiConfig> current_summary_api_config();
void set_summary_api_config(std::optional<SummaryApiConfig> config);

// A config whose apiKey is exactly the mask, given the in-memory copy's key ("" when none).
SummaryApiConfig with_stored_key(SummaryApiConfig config);

}  // namespace ql::summary

namespace ql::dispatch {
template <>
struct RecordArg<summary::SummaryApiConfig> {
    static constexpr std::string_view name = "SummaryApiConfig";
    static Result<summary::SummaryApiConfig> decode(const nlohmann::json& v) {
        return summary::decode_summary_api_config(v);
    }
};
}  // namespace ql::dispatch
