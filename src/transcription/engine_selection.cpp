/*
 * Reads the saved provider and model, turns them into one engine kind and brings that engine to
 * the point where recognition can start. select_transcription_engine drives the sequence: read the
 * choice, classify it, then run the matching select function, which loads a local model or
 * contacts the remote service. The first failure ends the sequence and is returned. The
 * classification works on plain strings and a flag, and an overload fills that flag from the
 * process-wide remote settings.
 */
#include "transcription/engine_selection.h"

#include <fmt/format.h>

#include "dispatch/app_handle.h"
#include "shared/remote_switch.h"
#include "common/keyed_error.h"
#include "common/log.h"
#include "common/message_keys.h"
#include "database/manager.h"
#include "history/transcript_config.h"
#include "transcription/engine_slots.h"
#include "transcription/model_loading.h"
#include "transcription/remote_asr_provider.h"
#include "shared/remote_service.h"
#include "transcription/streaming_connection.h"

namespace ql::transcription {

namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::engine";

constexpr const char* REMOTE_PROVIDER = "remote-qwen3-asr";
// Both prefixes are matched with starts_with, so an id with a longer ending selects the same kind.
// The match is case-sensitive.
constexpr const char* REMOTE_MODEL_PREFIX = "qwen3-asr-remote";
constexpr const char* X_ASR_MODEL_PREFIX = "r-aro-";

// The kind tells the start which words to show: NotFound is a local model that is missing or
// still loading, Network a service that cannot be reached, InvalidInput a choice to correct.
Error selection_error(std::string text, ErrorKind kind = ErrorKind::InvalidInput) {
    return Error{kind, std::move(text)};
}

Result<void> select_local_offline(const std::string& model) {
    log_info(LOG_TARGET, "🔍 Validating Sherpa-ONNX model...");
    // Which model is loaded is not compared: any offline engine serves.
    if (!is_engine_ready()) {
        log_info(LOG_TARGET, "🔧 Auto-loading Sherpa-ONNX model: {}", model);
        // A failed load is reported as NotFound whatever kind the loader gave; the loader's own
        // error travels along as the "error" argument.
        if (auto r = load_asr_model(model); !r)
            return keyed_error(ErrorKind::NotFound, message_keys::LOCAL_MODEL_LOAD_FAILED,
                               {{"model", model}, {"error", r.error()}});
    }
    log_info(LOG_TARGET, "✅ Sherpa-ONNX model ready");
    return {};
}

Result<void> select_local_streaming(const std::string& model) {
    log_info(LOG_TARGET, "🔍 Validating R-ARO model: {}", model);
    // As with the offline engine, a streaming engine that is already loaded is accepted as it is;
    // the model name matters just when a load is needed.
    if (!is_x_asr_loaded()) {
        if (auto r = load_asr_model(model); !r)
            return keyed_error(ErrorKind::NotFound, message_keys::STREAMING_MODEL_LOAD_FAILED, {{"error", r.error()}});
    }
    log_info(LOG_TARGET, "✅ R-ARO streaming engine ready");
    return {};
}

// The configured strings are tested before any network call, so a missing setting comes back at
// once as InvalidInput and is not mistaken for a service that is down.
Result<void> select_remote() {
    const std::string endpoint = shared::remote_endpoint();
    if (endpoint.empty())
        return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_ASR_NO_ENDPOINT, {});
    const std::string model = shared::remote_asr_model();
    if (model.empty())
        return keyed_error(ErrorKind::InvalidInput, message_keys::NO_REMOTE_ASR_MODEL, {});
    const auto unreachable = [&] {
        return keyed_error(ErrorKind::Network, message_keys::REMOTE_ASR_UNREACHABLE, {{"url", endpoint}});
    };

    if (shared::is_remote_streaming_asr()) {
        log_info(LOG_TARGET, "🔍 Validating remote STREAMING ASR at: {} model={}", endpoint, model);
        // Health comes before the channel. A service that does not answer is reported with its
        // address, and STREAMING_UNAVAILABLE is left for one that answers but whose channel does
        // not open.
        if (!check_remote_asr_health(endpoint)) return unreachable();
        if (auto r = warm_streaming_channel(); !r)
            return keyed_error(ErrorKind::Network, message_keys::STREAMING_UNAVAILABLE, {{"error", r.error()}});
    } else {
        log_info(LOG_TARGET, "🔍 Validating remote ASR at: {} model={}", endpoint, model);
        // Built just to ask for its endpoint(), so this check uses the same address that live
        // provider building probes. The object is dropped when the branch ends.
        const auto probe = create_remote_asr_provider(endpoint, model);
        if (!check_remote_asr_health(probe->endpoint())) return unreachable();
    }
    log_info(LOG_TARGET, "✅ Remote ASR ready");
    return {};
}

}  // namespace

TranscriptChoice read_transcript_choice(dispatch::AppHandle& app) {
    // A missing database state and an unreadable config both fall through to the default pair
    // below, with found set to false.
    if (auto state = app.state().try_get<database::AppState>()) {
        if (auto config = history::api_get_transcript_config(state->db.pool()))
            return {std::move(config->provider), std::move(config->model), true};
    }
    log_info(LOG_TARGET, "📝 No transcript config found, defaulting to sherpaonnx");
    return {history::DEFAULT_TRANSCRIPT_PROVIDER, history::DEFAULT_TRANSCRIPT_MODEL, false};
}

// Either half is enough: provider "sherpaonnx" with model "qwen3-asr-remote-x" still counts as
// remote.
bool is_remote_request(const std::string& provider, const std::string& model) {
    return provider == REMOTE_PROVIDER || model.starts_with(REMOTE_MODEL_PREFIX);
}

Result<EngineChoice> choose_engine_kind(std::string provider, std::string model, bool remote_usable) {
    // The fallback runs before classification and replaces both strings. If the model kept its
    // remote prefix, the first test below would choose Remote again although the service is not
    // usable.
    if (is_remote_request(provider, model) && !remote_usable) {
        log_warn(LOG_TARGET, "远程 ASR 已选择但总开关已关，回落本地 SenseVoice");
        provider = history::DEFAULT_TRANSCRIPT_PROVIDER;
        model = history::DEFAULT_TRANSCRIPT_MODEL;
    }
    EngineKind kind;
    // Model prefixes outrank the provider name: "sherpaonnx" with "r-aro-x" gives LocalStreaming,
    // not LocalOffline. The provider is consulted once neither prefix matches, and an unknown one
    // is then an error.
    if (model.starts_with(REMOTE_MODEL_PREFIX)) kind = EngineKind::Remote;
    else if (model.starts_with(X_ASR_MODEL_PREFIX)) kind = EngineKind::LocalStreaming;
    else if (provider == REMOTE_PROVIDER) kind = EngineKind::Remote;
    else if (provider == "sherpaonnx") kind = EngineKind::LocalOffline;
    else
        return selection_error(fmt::format(
            "Provider '{}' is not supported. Use 'sherpaonnx', 'r-aro', or 'remote-qwen3-asr'.", provider));
    return EngineChoice{kind, std::move(provider), std::move(model)};
}

Result<EngineChoice> choose_engine_kind(const TranscriptChoice& choice) {
    // Read afresh on each call, so switching the service off affects the next decision without any
    // reset here.
    const bool usable = shared::remote_enabled_flag().load() && shared::remote_endpoint_configured();
    return choose_engine_kind(choice.provider, choice.model, usable);
}

Result<void> select_transcription_engine(dispatch::AppHandle& app) {
    const auto config = read_transcript_choice(app);
    if (config.found)
        log_info(LOG_TARGET, "📝 Found transcript config - provider: {}, model: {}", config.provider, config.model);
    auto choice = choose_engine_kind(config);
    if (!choice) return std::move(choice).error();
    // The steps take the model from the choice, not from the saved config, because the fallback
    // may have replaced it. The remote step takes no model and reads the remote configuration
    // instead.
    switch (choice->kind) {
        case EngineKind::LocalOffline: return select_local_offline(choice->model);
        case EngineKind::LocalStreaming: return select_local_streaming(choice->model);
        case EngineKind::Remote: return select_remote();
    }
    return {};
}

// Decided from the message text alone; the error kind is not consulted.
bool is_credential_refusal(const Error& error) {
    return names_credential_refusal(error.message);
}

// All trailing slashes go, not just one: "a//" becomes "a", and a string made of slashes alone
// becomes empty.
RemoteEndpointConfig build_remote_endpoint_config(std::string endpoint, std::string model, std::string language) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return {std::move(endpoint), std::move(model), std::move(language)};
}

}  // namespace ql::transcription
