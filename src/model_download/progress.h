#pragma once
// `model-download-progress`: the one event through which downloads and imports report.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "runtime/events.h"

namespace ql::model_download {

inline constexpr const char* MODEL_PROGRESS_EVENT = "model-download-progress";

// percent = downloaded / total × 100, capped at 100; 0 when total is 0.
void emit_model_progress(runtime::EventBus& bus, const std::string& model_id, const std::string& stage,
                         std::uint64_t downloaded, std::uint64_t total, std::optional<std::string> message,
                         std::optional<std::string> source_url);
// The "error" stage: the message, and beside it its key when it has one ("messageKey").
void emit_model_failure(runtime::EventBus& bus, const std::string& model_id, const Error& error);

// The final event of an import ("done", "error" or "cancelled"), which also names the import,
// "import": "file" or "folder" as the command that ran, so every page tells an import's failure
// from a download's and retries it as an import.
// `error`: the failure, its key beside its message; none for "done" and "cancelled".
void emit_import_outcome(runtime::EventBus& bus, const std::string& model_id, const std::string& stage,
                         const Error* error, bool folder);

}  // namespace ql::model_download
