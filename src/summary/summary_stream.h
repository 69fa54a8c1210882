#pragma once
// The `summary-stream` event that remote and local summaries report on, and the registry of
// running summaries that `summary_cancel` acts on.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::summary {

inline constexpr const char* SUMMARY_STREAM_EVENT = "summary-stream";

struct SummaryStreamEvent {
    std::string requestId{};
    std::string kind{};  // "thinking", "token", "done" or "error"
    std::string text{};
    bool truncated = false;
    std::optional<std::string> code{};  // left out of the JSON when absent
    std::optional<Message> key{};       // an error's text as a key ("textKey"), when it has one
};
void to_json(nlohmann::ordered_json& j, const SummaryStreamEvent& e);

// To every window; a failure to emit is ignored.
void emit_summary_stream(dispatch::AppHandle& app, const std::string& request_id, const std::string& kind,
                         const std::string& text, bool truncated);
void emit_summary_error(dispatch::AppHandle& app, const std::string& request_id, const Error& error,
                        std::optional<std::string> code);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Request id -> the run's cancel flag. The lock is held only to insert, look up or remove.
class RunningSummaries {
public:
    // A new flag under the id; an earlier entry under it is replaced (and can no longer be
    // cancelled).
    CancelFlag register_run(const std::string& request_id);
    // Sets the flag of the entry under the id, if any; the entry stays. True when one stood.
    bool cancel(const std::string& request_id);
    void unregister(const std::string& request_id);
    bool contains(const std::string& request_id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, CancelFlag> runs_;
};

extern RunningSummaries RUNNING_SUMMARIES;

}  // namespace ql::summary
