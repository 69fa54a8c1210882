#pragma once
// The chat-service configuration of summaries (also used by the custom translation engine).

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::summary {

struct SummaryApiConfig {
    std::string protocol;  // "openai", "anthropic" or "gateway"
    std::string endpoint;
    std::string apiKey;
    std::string model;
};

// The JSON text of the `summary.api_config` setting: an object with the four keys as texts.
Result<SummaryApiConfig> parse_summary_api_config(std::string_view text);

std::optional<SummaryApiConfig> current_summary_api_config();
void set_current_summary_api_config(std::optional<SummaryApiConfig> config);

}  // namespace ql::summary
