/*
 * Turns a model name into a ready recogniser in its engine slot. The name's prefix picks the path,
 * and both local paths take the same steps: compare with what is loaded, find the folder, announce
 * the start, build, store, announce the end. A failed build is announced as an error and stores
 * nothing, so the slot keeps what it had. One mutex is held over the whole of a local load, from
 * the comparison to the last event.
 */
#include "transcription/model_loading.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "transcription/asr_language.h"
#include "common/log.h"
#include "runtime/tasks.h"
#include "llama_sidecar/model_loading_events.h"
#include "transcription/engine_slots.h"
#include "transcription/model_catalogue.h"
#include "model_download/models_directory.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::sherpa_onnx_engine::commands";

// One load at a time, so that the name and language slots describe the engine beside them.
std::mutex g_load_mutex;

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Runs the build on the blocking pool and waits for it.
template <class F>
auto build_on_blocking_pool(F build) -> decltype(build()) {
    // Turning exceptions into an Error gives the callers a single failure path, so a build that
    // throws still leads to the "error" event after "start".
    try {
        return runtime::block_on(runtime::spawn_blocking_with_result(std::move(build)));
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, e.what()};
    }
}

Result<void> load_x_asr(const std::string& name) {
    // A matching name is not enough: if the slot holds no engine, the model is built again.
    if (current_x_asr_model() == name && is_x_asr_loaded()) {
        log_info(LOG_TARGET, "R-ARO model '{}' already loaded, skipping reload", name);
        return {};
    }
    const auto dir = find_x_asr_model_dir();
    // Returns before "start" is sent, so a missing folder produces no loading events, only the
    // returned error.
    if (!dir)
        return keyed_error(ErrorKind::NotFound, message_keys::RARO_NOT_FOUND,
                           {{"path", model_download::current_models_dir().string()}});
    llama_sidecar::emit_model_loading(name, "start");
    const auto start = std::chrono::steady_clock::now();
    // Capturing by reference works because the call waits for the build, so `dir` and `name`
    // outlive it.
    auto engine = build_on_blocking_pool([&] { return create_x_asr_recognizer(*dir, name); });
    if (!engine) {
        Error failed = keyed_error(engine.error().kind, message_keys::RARO_LOAD_FAILED, {{"error", engine.error()}});
        llama_sidecar::emit_model_loading(name, "error", std::nullopt, failed.message, *failed.key);
        return failed;
    }
    store_x_asr_engine(std::move(*engine), name);
    llama_sidecar::emit_model_loading(name, "done", elapsed_ms_since(start));
    log_info(LOG_TARGET, "R-ARO model '{}' loaded through the native online recognizer", name);
    return {};
}

Result<void> load_sense_voice(const std::string& name) {
    std::string language = transcription::effective_asr_language().value_or("");
    // Unset and empty both become "auto" before the comparison, so they count as the same
    // language.
    if (language.empty()) language = "auto";
    // The language belongs to the built engine, so going from "zh" to "auto" under the same name
    // builds anew.
    if (current_asr_model() == name && current_asr_language() == language && loaded_sherpa_engine()) {
        log_info(LOG_TARGET, "ASR model '{}' already loaded (language: {}), skipping reload", name, language);
        return {};
    }
    const auto models = model_download::current_models_dir();
    // "sense-voice" goes to the known folder names, while "my-model" is first looked for as a
    // folder of that name.
    const auto dir = name.starts_with("sense") ? find_sense_voice_model_dir() : find_named_model_dir(models, name);
    if (!dir)
        return Error{ErrorKind::NotFound,
                     fmt::format("Model '{}' not found at {}. Download it first.", name, models.string())};
    llama_sidecar::emit_model_loading(name, "start");
    const auto start = std::chrono::steady_clock::now();
    auto engine = build_on_blocking_pool([&] { return create_sense_voice_recognizer(*dir, name, language); });
    if (!engine) {
        Error failed = keyed_error(engine.error().kind, message_keys::FAILED_WITH, {{"error", engine.error()}});
        llama_sidecar::emit_model_loading(name, "error", std::nullopt, failed.message, *failed.key);
        return failed;
    }
    store_sherpa_engine(std::move(*engine), name, language);
    llama_sidecar::emit_model_loading(name, "done", elapsed_ms_since(start));
    return {};
}

}  // namespace

Result<void> load_asr_model(const std::string& model_name) {
    // Answered before the lock, so choosing a remote model never waits for a local load.
    if (model_name.starts_with("qwen3-asr-remote")) {
        log_info(LOG_TARGET, "Remote ASR model selected, no local loading required: {}", model_name);
        return {};
    }
    // A second request for the same model waits here, then finds it loaded and returns without
    // building.
    std::lock_guard lock(g_load_mutex);
    if (model_name.starts_with("r-aro-")) return load_x_asr(model_name);
    return load_sense_voice(model_name);
}

bool is_engine_ready() { return loaded_sherpa_engine().has_value(); }

}  // namespace ql::transcription
