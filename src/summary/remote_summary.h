#pragma once
// Remote summaries: `summary_generate` starts a run that streams the answer to the page on
// `summary-stream`; `summary_cancel` stops it; the settings page lists a service's models
// and tests a configuration.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "summary/summary_api_config.h"
#include "summary/summary_stream.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::summary {

// Checks the protocol, registers the run and starts it as a blocking job; the answer comes
// as events only. A config whose apiKey is the mask uses the stored key.
Result<void> summary_generate(const std::string& request_id, SummaryApiConfig config, const std::string& prompt,
                              std::optional<std::uint32_t> max_tokens, std::optional<float> temperature,
                              dispatch::AppHandle& app);

// One run, on the calling thread: thinking/token events, then exactly one "done" or
// "error", then the id leaves the registry.
void run_summary_task(dispatch::AppHandle& app, const std::string& request_id, const SummaryApiConfig& config,
                      const std::string& prompt, std::optional<std::uint32_t> max_tokens,
                      std::optional<float> temperature, const CancelFlag& cancel_flag);

Result<void> summary_cancel(const std::string& request_id);

// The model ids under "data" of the service's model list, in its order. Blocks.
Result<std::vector<std::string>> list_provider_models(const SummaryApiConfig& config);
Result<std::vector<std::string>> summary_list_models(SummaryApiConfig config);
// "Connection OK (<n> models available)"
Result<std::string> summary_test_connection(SummaryApiConfig config);

}  // namespace ql::summary
