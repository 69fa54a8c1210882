/*
 * Sends summary progress to the page as events and keeps the table of running summaries. Each
 * cancel flag is shared between the table and its job, so removing an entry does not invalidate
 * the flag the job still holds. A mutex guards the table, while the flag itself is atomic and can
 * be read without that lock.
 */
#include "summary/summary_stream.h"

#include <exception>

#include "dispatch/app_handle.h"
#include "common/keyed_error.h"
#include "common/log.h"

namespace ql::summary {

RunningSummaries RUNNING_SUMMARIES;

void to_json(nlohmann::ordered_json& j, const SummaryStreamEvent& e) {
    j = nlohmann::ordered_json{{"requestId", e.requestId}, {"kind", e.kind}, {"text", e.text}, {"truncated", e.truncated}};
    // code and textKey are left out when unset instead of being sent as null.
    if (e.code) j["code"] = *e.code;
    if (e.key) j["textKey"] = message_json(*e.key);
}

namespace {
void emit(dispatch::AppHandle& app, const SummaryStreamEvent& event) {
    // A standard exception from emitting is logged and dropped, so a failed event does not keep
    // run_summary_task from reaching its unregister call.
    try {
        app.events().emit(SUMMARY_STREAM_EVENT, nlohmann::ordered_json(event));
    } catch (const std::exception& e) {
        log_warn("app_lib::summary::client", "summary-stream emit failed: {}", e.what());
    }
}
}  // namespace

void emit_summary_stream(dispatch::AppHandle& app, const std::string& request_id, const std::string& kind,
                         const std::string& text, bool truncated) {
    emit(app, {request_id, kind, text, truncated, std::nullopt, std::nullopt});
}

void emit_summary_error(dispatch::AppHandle& app, const std::string& request_id, const Error& error,
                        std::optional<std::string> code) {
    // Null when the error has no key. Otherwise the key is copied into the event beside the plain
    // message text.
    const Message* key = current_key(error);
    emit(app, {request_id, "error", error.message, false, std::move(code), key ? std::optional<Message>(*key) : std::nullopt});
}

CancelFlag RunningSummaries::register_run(const std::string& request_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    runs_[request_id] = flag;
    return flag;
}

bool RunningSummaries::cancel(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(request_id);
    if (it == runs_.end()) return false;
    // Only marks the run. The entry stays until it is unregistered, so a second cancel before then
    // also returns true.
    it->second->store(true);
    return true;
}

void RunningSummaries::unregister(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    runs_.erase(request_id);
}

bool RunningSummaries::contains(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    return runs_.count(request_id) != 0;
}

}  // namespace ql::summary
