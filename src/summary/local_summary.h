#pragma once
// Meeting summaries written on the user's machine by the language-model helper, reported
// on `summary-stream` like remote ones and cancelled by the same `summary_cancel`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "llama_sidecar/llama_generate_request.h"
#include "llama_sidecar/llama_sidecar.h"
#include "summary/summary_stream.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::summary {

inline constexpr std::chrono::seconds LOCAL_SUMMARY_TIME_LIMIT{1200};
inline constexpr std::chrono::seconds LOCAL_SUMMARY_PROGRESS_INTERVAL{15};
inline constexpr std::chrono::milliseconds LOCAL_SUMMARY_WATCH_TICK{100};
inline constexpr std::uint32_t LOCAL_SUMMARY_DEFAULT_MAX_TOKENS = 2048;
inline constexpr std::uint32_t LOCAL_SUMMARY_CONTEXT_SIZE = 8192;

struct LocalSummaryOptions {
    std::chrono::milliseconds time_limit = LOCAL_SUMMARY_TIME_LIMIT;
    std::chrono::milliseconds progress_interval = LOCAL_SUMMARY_PROGRESS_INTERVAL;
    std::chrono::milliseconds watch_tick = LOCAL_SUMMARY_WATCH_TICK;
    // Where the helper executable is; tests point it elsewhere.
    std::function<std::optional<std::filesystem::path>()> locate_helper = llama_sidecar::locate_llama_helper;
};
// The options later runs use; tests shorten the limits.
void set_local_summary_options(LocalSummaryOptions options);

// Registers the run and starts it in the background; the summary arrives as events.
Result<void> summary_local_generate(const std::string& request_id, const std::string& prompt,
                                    std::optional<std::uint32_t> max_tokens, std::optional<std::string> model_id,
                                    dispatch::AppHandle& app);

// The model's folder under the models folder. With an id: one of the three summary models
// (exact match), installed or not. Without: the first installed one in order of preference.
Result<std::string> local_summary_model_path(const std::optional<std::string>& model_id);

// The prompt in the folder's chat template and the template's stop token: turn markers for
// a folder name containing "gemma", system/user/assistant otherwise.
std::pair<std::string, std::vector<std::string>> wrap_chat_prompt(const std::string& folder_name,
                                                                  const std::string& prompt);

// The generate request of a local summary.
llama_sidecar::LlamaGenerateRequest local_summary_request(const std::string& folder_name, const std::string& prompt,
                                                          std::optional<std::uint32_t> max_tokens,
                                                          const std::string& model_path);

// One run, from model lookup to the final "done" or "error"; blocks the calling thread.
void run_local_summary(dispatch::AppHandle& app, const std::string& request_id, const std::string& prompt,
                       std::optional<std::uint32_t> max_tokens, std::optional<std::string> model_id,
                       const CancelFlag& cancel_flag);

}  // namespace ql::summary
