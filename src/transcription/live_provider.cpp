/*
 * Turns the saved transcript choice into a provider object for live recognition.
 * create_live_provider reads and classifies the choice with the engine selection functions, then
 * passes it to one of three builders. The local builders load a model if their engine slot is
 * empty, fetch the shared engine handle and wrap it in a provider. The remote builder works from
 * the remote-service configuration instead and picks a streaming or a chunk provider.
 */
#include "transcription/live_provider.h"

#include <fmt/format.h>

#include "transcription/asr_language.h"
#include "common/log.h"
#include "shared/text_utils.h"
#include "transcription/engine_selection.h"
#include "transcription/engine_slots.h"
#include "transcription/model_loading.h"
#include "transcription/remote_asr_provider.h"
#include "transcription/remote_asr_streaming_provider.h"
#include "shared/remote_service.h"
#include "transcription/sherpa_onnx_provider.h"
#include "transcription/x_asr_provider.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {

namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::engine";

using ProviderResult = Result<std::shared_ptr<TranscriptionProvider>>;

Error build_error(std::string text) { return Error{ErrorKind::InvalidInput, std::move(text)}; }

// The endpoint is not tested for being empty, because the kind decision gives Remote just when an
// address was configured at that moment. The model has no such guarantee and is checked here.
ProviderResult build_remote() {
    const std::string endpoint = shared::remote_endpoint();
    const std::string model = shared::remote_asr_model();
    if (model.empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::NO_REMOTE_ASR_MODEL, {});

    if (shared::is_remote_streaming_asr()) {
        log_info(LOG_TARGET, "🦊 Initializing remote STREAMING ASR engine at: {} model={}", endpoint, model);
        // An absent, blank or "auto" language becomes an empty string here and then an empty
        // optional below, which leaves detection to the service. The language is read once, while
        // the provider is being built.
        auto config = build_remote_endpoint_config(endpoint, model, streaming_language(transcription::effective_asr_language()));
        std::optional<std::string> language;
        if (!config.language.empty()) language = config.language;
        auto provider = std::make_shared<RemoteAsrStreamingProvider>(std::move(config.endpoint),
                                                                     std::move(config.model), std::move(language));
        (void)provider->is_available();  // asked once; the answer changes nothing
        log_info(LOG_TARGET, "✅ Remote streaming ASR provider ready");
        return std::shared_ptr<TranscriptionProvider>(std::move(provider));
    }

    // No language is passed on this path, unlike the streaming one.
    auto provider = create_remote_asr_provider(endpoint, model);
    // Two probes whose answers are not used: an unreachable service is found when
    // recognition starts, after engine selection has already judged it.
    (void)check_remote_asr_health(provider->endpoint());
    (void)check_remote_asr_health(provider->endpoint());
    log_info(LOG_TARGET, "✅ Remote ASR provider ready");
    return std::shared_ptr<TranscriptionProvider>(std::move(provider));
}

ProviderResult build_local_streaming(const std::string& model) {
    log_info(LOG_TARGET, "🎙️ Preparing R-ARO streaming engine: {}", model);
    if (!is_x_asr_loaded()) {
        // The same load failure is NotFound in engine selection but InvalidInput here, so callers
        // cannot rely on the kind to recognise it.
        if (auto r = load_asr_model(model); !r)
            return keyed_error(ErrorKind::InvalidInput, message_keys::RARO_LOAD_FAILED, {{"error", r.error()}});
    }
    // Testing, loading and fetching are separate steps with no lock across them. The engine can be
    // released in between, so the fetch has its own error even after a successful load.
    auto engine = loaded_x_asr_engine();
    if (!engine) return keyed_error(ErrorKind::InvalidInput, message_keys::RARO_NOT_READY, {{"error", engine.error()}});
    log_info(LOG_TARGET, "✅ R-ARO streaming provider ready: {}", model);
    // The handle moved here is this function's copy, not the slot's, so emptying the slot does not
    // take it away from the provider.
    return std::shared_ptr<TranscriptionProvider>(std::make_shared<XAsrProvider>(model, std::move(*engine)));
}

ProviderResult build_local_offline(const std::string& model) {
    if (!is_engine_ready()) {
        log_info(LOG_TARGET, "🔧 Auto-loading Sherpa-ONNX model: {}", model);
        if (auto r = load_asr_model(model); !r)
            return keyed_error(ErrorKind::InvalidInput, message_keys::SHERPA_LOAD_FAILED, {{"error", r.error()}});
    }
    // The slot may have been emptied since the readiness test, hence a separate error from the
    // load failure.
    auto engine = loaded_sherpa_engine();
    if (!engine) return keyed_error(ErrorKind::InvalidInput, message_keys::SHERPA_NOT_READY, {{"error", engine.error()}});
    log_info(LOG_TARGET, "✅ Sherpa-ONNX provider ready");
    return std::shared_ptr<TranscriptionProvider>(std::make_shared<SherpaOnnxProvider>(std::move(*engine)));
}

}  // namespace

// The match with "auto" is exact, and trimming serves just to detect blank text. Other values come
// back unchanged: " en" keeps its leading space.
std::string streaming_language(const std::optional<std::string>& language) {
    if (!language || *language == "auto" || shared::trim_unicode_whitespace(*language).empty()) return {};
    return *language;
}

ProviderResult create_live_provider(dispatch::AppHandle& app) {
    const auto config = read_transcript_choice(app);
    // Logs the saved pair before any fallback, so a remote choice can appear here and a local
    // provider still be built. The remote line adds the configured remote model because that is
    // the one the builder uses.
    if (config.found) {
        if (is_remote_request(config.provider, config.model))
            log_info(LOG_TARGET, "📝 Transcript config - provider: {}, model: {}（远程实时模型: {}）", config.provider,
                     config.model, shared::remote_asr_model());
        else log_info(LOG_TARGET, "📝 Transcript config - provider: {}, model: {}", config.provider, config.model);
    }
    auto choice = choose_engine_kind(config);
    if (!choice) return std::move(choice).error();
    switch (choice->kind) {
        case EngineKind::Remote: return build_remote();
        case EngineKind::LocalStreaming: return build_local_streaming(choice->model);
        case EngineKind::LocalOffline:
            log_info(LOG_TARGET, "🦊 Initializing Sherpa-ONNX native transcription engine");
            return build_local_offline(choice->model);
    }
    // The cases above cover the whole enum; this return serves a value outside it.
    return build_error("unknown engine kind");
}

}  // namespace ql::transcription
