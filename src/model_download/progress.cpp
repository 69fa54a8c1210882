/*
 * Builds the JSON for model progress and sends it on the event bus. The three emitters share one
 * payload builder, so a listener finds the same base fields whether a download moves on, a job
 * fails or an import ends. They differ in the byte counts they pass and in the optional fields
 * they add.
 */
#include "model_download/progress.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/keyed_error.h"

namespace ql::model_download {

namespace {

// message and sourceUrl are always present and null when not given, whereas messageKey is left out
// altogether without a key. A listener has to allow for both forms.
nlohmann::ordered_json model_progress_payload(const std::string& model_id, const std::string& stage,
                                              std::uint64_t downloaded, std::uint64_t total,
                                              std::optional<std::string> message, std::optional<std::string> source_url,
                                              const Message* key) {
    // The casts come before the division, as whole numbers would give 0 until the end. 50 of 200
    // gives 25, and 300 of 200 gives 150, capped to 100.
    const double percent =
        total == 0 ? 0.0 : std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
    nlohmann::ordered_json payload{{"modelId", model_id},
                                   {"stage", stage},
                                   {"downloadedBytes", downloaded},
                                   {"totalBytes", total},
                                   {"percent", percent},
                                   {"message", nullptr},
                                   {"sourceUrl", nullptr}};
    if (message) payload["message"] = std::move(*message);
    if (source_url) payload["sourceUrl"] = std::move(*source_url);
    if (key) payload["messageKey"] = message_json(*key);
    return payload;
}

}  // namespace

void emit_model_progress(runtime::EventBus& bus, const std::string& model_id, const std::string& stage,
                         std::uint64_t downloaded, std::uint64_t total, std::optional<std::string> message,
                         std::optional<std::string> source_url) {
    bus.emit(MODEL_PROGRESS_EVENT, model_progress_payload(model_id, stage, downloaded, total, std::move(message),
                                                          std::move(source_url), nullptr));
}

void emit_model_failure(runtime::EventBus& bus, const std::string& model_id, const Error& error) {
    // 0 of 1 stands in for real byte counts, so a failure reports 0 percent however far the job
    // had got.
    bus.emit(MODEL_PROGRESS_EVENT,
             model_progress_payload(model_id, "error", 0, 1, error.message, std::nullopt, current_key(error)));
}

void emit_import_outcome(runtime::EventBus& bus, const std::string& model_id, const std::string& stage,
                         const Error* error, bool folder) {
    // "done" sends 1 of 1 and so 100 percent; other stages send 0 of 1 and so 0 percent.
    const std::uint64_t done = stage == "done" ? 1 : 0;
    auto payload = model_progress_payload(model_id, stage, done, 1,
                                          error ? std::optional<std::string>(error->message) : std::nullopt,
                                          std::nullopt, error ? current_key(*error) : nullptr);
    payload["import"] = folder ? "folder" : "file";
    bus.emit(MODEL_PROGRESS_EVENT, payload);
}

}  // namespace ql::model_download
