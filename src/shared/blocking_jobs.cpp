/*
 * Packs sample preparation and text translation into jobs that own their inputs and hands back
 * futures for the results. Translation streams its pieces over the event bus only when the request
 * carries an id, and the final text or error travels through the future.
 */
#include "shared/blocking_jobs.h"

#include "runtime/tasks.h"
#include "shared/sample_preparation.h"

namespace ql::shared {

std::future<std::vector<float>> spawn_sample_preparation(std::vector<float> samples, std::uint16_t channels) {
    // mutable lets the job move the captured samples onward; a const capture would be copied.
    return runtime::spawn_blocking_with_result([samples = std::move(samples), channels]() mutable {
        return prepare_samples_for_recognition(std::move(samples), channels);
    });
}

Result<std::string> translate_free_text(const std::string& text, const std::string& target,
                                        const std::optional<std::string>& request_id,
                                        const LocalTranslator& translate, runtime::EventBus& bus) {
    if (!request_id) return translate(text, target, nullptr);
    // The sink lives on this stack frame, so translate must not keep the pointer after it returns.
    const std::function<void(const std::string&)> sink = [&bus, id = *request_id](const std::string& piece) {
        nlohmann::ordered_json payload = nlohmann::ordered_json::object();
        payload["delta"] = piece;
        payload["request_id"] = id;
        try {
            // Caught per piece, so a failed emit does not unwind through translate.
            bus.emit("translate-text-stream", payload);
        } catch (...) {
            // an emit that fails is dropped
        }
    };
    return translate(text, target, &sink);
}

std::future<Result<std::string>> spawn_free_text_translation(std::string text, std::string target,
                                                             std::optional<std::string> request_id,
                                                             LocalTranslator translate, runtime::EventBus& bus) {
    // The bus is captured by reference and must outlive the job.
    return runtime::spawn_blocking_with_result(
        [text = std::move(text), target = std::move(target), request_id = std::move(request_id),
         translate = std::move(translate), &bus]() {
            return translate_free_text(text, target, request_id, translate, bus);
        });
}

}  // namespace ql::shared
