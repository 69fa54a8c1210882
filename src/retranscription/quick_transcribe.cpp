/*
 * Turns one audio file from the data folder into text in a single blocking call. The path is
 * checked first, then the audio is decoded and converted, and only then is an engine picked by the
 * model id's prefix, so a bad file never causes a model to be loaded. Local engines are loaded on
 * demand into shared slots and wrapped in a provider, while the remote one is built from the
 * current configuration. The recognition benchmark uses the same decode, conversion and engine
 * selection steps.
 */
#include "retranscription/quick_transcribe.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "audio_files/resample_parallel.h"
#include "common/log.h"
#include "database/app_data_dir.h"
#include "retranscription/quick_blocking_job.h"
#include "shared/text_utils.h"
#include "transcription/engine_slots.h"
#include "transcription/model_loading.h"
#include "transcription/remote_asr_provider.h"
#include "shared/remote_service.h"
#include "transcription/sherpa_onnx_provider.h"
#include "transcription/x_asr_provider.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;
using transcription::TranscriptionProvider;
using ProviderResult = Result<std::shared_ptr<TranscriptionProvider>>;

constexpr const char* LOG_TARGET = "app_lib::retranscription::quick_transcribe";

Error quick_failure(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// Whole components: "/a/app2/x" does not lie below "/a/app".
bool lies_below(const fs::path& file, const fs::path& folder) {
    // Both paths are walked in step, and a file path that ends early or differs in one component
    // is refused. The comparison looks at names only, so links and ".." must be resolved
    // beforehand.
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return true;
}

ProviderResult resolve_x_asr(const std::string& model_id) {
    log_info(LOG_TARGET, "Using R-ARO for quick transcribe: {}", model_id);
    // Loading happens only when no engine is present; one that is already loaded is used as it is.
    if (!transcription::is_x_asr_loaded()) {
        if (auto loaded = transcription::load_asr_model(model_id); !loaded)
            return keyed_error(loaded.error().kind, message_keys::RARO_LOAD_FAILED, {{"error", loaded.error()}});
    }
    // The engine is fetched separately even after a successful load, so an empty slot at this
    // point is reported as not ready instead of being used.
    auto engine = transcription::loaded_x_asr_engine();
    if (!engine)
        return keyed_error(ErrorKind::Unsupported, message_keys::RARO_NOT_READY, {{"error", engine.error()}});
    return std::shared_ptr<TranscriptionProvider>(
        std::make_shared<transcription::XAsrProvider>(model_id, std::move(*engine)));
}

// Takes no model id because the configured offline model decides, whatever followed the remote
// prefix in the request. Each missing setting has its own message, and streaming models are
// refused before a provider is built.
ProviderResult resolve_remote() {
    const std::string endpoint = shared::remote_endpoint();
    const std::string model = shared::remote_asr_offline_model();
    if (endpoint.empty())
        return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_ASR_NO_ENDPOINT, {});
    if (model.empty())
        return keyed_error(ErrorKind::InvalidInput, message_keys::QUICK_NO_REMOTE, {});
    if (shared::is_streaming_model_id(model))
        return keyed_error(ErrorKind::InvalidInput, message_keys::QUICK_STREAMING, {{"model", model}});
    log_info(LOG_TARGET, "Using remote ASR for quick transcribe: {} (model: {})", endpoint, model);
    auto provider = transcription::create_remote_asr_provider(endpoint, model);
    if (!provider) return quick_failure(ErrorKind::Internal, "Failed to initialize remote ASR: provider could not be built");
    return std::shared_ptr<TranscriptionProvider>(std::move(provider));
}

ProviderResult resolve_sense_voice(const std::string& model_id) {
    // Ids beginning with "sense" are all mapped to the default model, while other ids reach the
    // loader unchanged.
    const std::string id = model_id.starts_with("sense") ? std::string(DEFAULT_QUICK_MODEL) : model_id;
    if (!transcription::is_engine_ready()) {
        log_info(LOG_TARGET, "Auto-loading Sherpa-ONNX model for quick transcribe: {}", id);
        if (auto loaded = transcription::load_asr_model(id); !loaded)
            return keyed_error(loaded.error().kind, message_keys::LOCAL_MODEL_LOAD_FAILED, {{"model", id}, {"error", loaded.error()}});
    }
    auto engine = transcription::loaded_sherpa_engine();
    if (!engine)
        return keyed_error(ErrorKind::Unsupported, message_keys::SHERPA_NOT_READY, {{"error", engine.error()}});
    return std::shared_ptr<TranscriptionProvider>(
        std::make_shared<transcription::SherpaOnnxProvider>(std::move(*engine)));
}

}  // namespace

// Ids matching neither prefix, unknown ones included, go to the local Sherpa-ONNX branch, where a
// failed load reports them.
ProviderResult resolve_quick_transcribe_provider(const std::string& model_id) {
    if (model_id.starts_with(X_ASR_MODEL_PREFIX)) return resolve_x_asr(model_id);
    if (model_id.starts_with(REMOTE_MODEL_PREFIX)) return resolve_remote();
    return resolve_sense_voice(model_id);
}

Result<CheckedAudioPath> check_quick_audio_path(const std::string& audio_path) {
    auto data_dir = database::resolve_app_data_dir();
    if (!data_dir)
        return quick_failure(data_dir.error().kind, fmt::format("Failed to get app data dir: {}", data_dir.error().message));

    CheckedAudioPath out;
    const fs::path given(audio_path);
    // Relative paths are taken from the data folder, not from the process's working folder.
    out.resolved = given.is_absolute() ? given : *data_dir / given;

    std::error_code ec;
    // Resolves links and ".." and requires the file to exist. With a data folder of /a/app,
    // "../x.wav" becomes /a/x.wav if present and is then refused as outside.
    out.canonical = fs::canonical(out.resolved, ec);
    if (ec)
        return quick_failure(ErrorKind::NotFound, fmt::format("Audio file not found or inaccessible: {}", audio_path));
    // The folder is resolved as well, because a data folder reached through a link would otherwise
    // never match the resolved file path. If that fails, the unresolved folder is compared
    // instead.
    fs::path folder = fs::canonical(*data_dir, ec);
    if (ec) folder = *data_dir;
    if (!lies_below(out.canonical, folder))
        return quick_failure(ErrorKind::InvalidInput, fmt::format("Audio file path is outside allowed directory: {}", audio_path));
    (void)fs::status(out.canonical, ec);
    if (ec) return quick_failure(ErrorKind::NotFound, fmt::format("Audio file not found: {}", audio_path));
    return out;
}

// The job owns a copy of the path. A decoder error keeps its kind and gains a prefix, while an
// escaping exception gets the other message and becomes an internal error.
Result<audio_files::DecodedAudio> decode_on_blocking_pool(const fs::path& path) {
    return await_blocking<audio_files::DecodedAudio>(
        [path] { return audio_files::decode_audio_file(path.string()); }, "Decode task panicked",
        "Failed to decode audio");
}

// Takes the audio by value so that a caller can hand over a large buffer by moving it; the
// moved-from object must not be used for its samples afterwards.
Result<std::vector<float>> prepare_on_blocking_pool(audio_files::DecodedAudio audio) {
    // A failed conversion ends the call: audio at another rate is never recognised as 16 kHz.
    return await_blocking<std::vector<float>>(
        [audio = std::move(audio)]() mutable { return audio_files::resample_parallel(std::move(audio)); },
        "Format conversion panicked", "Format conversion failed");
}

Result<std::string> quick_transcribe(const std::string& audio_path, const std::optional<std::string>& language,
                                     const std::optional<std::string>& model) {
    auto checked = check_quick_audio_path(audio_path);
    if (!checked) return std::move(checked).error();
    log_info(LOG_TARGET, "Quick transcribe: {}", checked->resolved.string());
    // The canonical path is what passed the check; reading the resolved one again would let a
    // link swapped in meanwhile lead outside the data folder.
    const fs::path& file = checked->canonical;

    auto decoded = decode_on_blocking_pool(file);
    if (!decoded) return std::move(decoded).error();
    log_info(LOG_TARGET, "Decoded: {:.2f}s, {}Hz, {} channels", decoded->duration_seconds, decoded->sample_rate,
             decoded->channels);
    // Long audio is only logged; processing goes on as usual.
    if (decoded->duration_seconds > LONG_AUDIO_WARN_SECONDS)
        log_warn(LOG_TARGET, "Audio duration {:.1f}s exceeds recommended 20s limit", decoded->duration_seconds);

    auto samples = prepare_on_blocking_pool(std::move(*decoded));
    if (!samples) return std::move(samples).error();
    // Stops here so that an engine is neither loaded nor called for nothing.
    if (samples->empty()) return quick_failure(ErrorKind::InvalidInput, "No audio samples after preprocessing");
    log_info(LOG_TARGET, "Preprocessed: {} samples at 16kHz", samples->size());

    const std::string model_id = model.value_or(DEFAULT_QUICK_MODEL);
    auto provider = resolve_quick_transcribe_provider(model_id);
    if (!provider) return std::move(provider).error();

    // This engine reads the checked file itself, so the prepared samples have served only for the
    // emptiness check and `language` is not passed on.
    if (model_id.starts_with(X_ASR_MODEL_PREFIX)) {
        auto* x_asr = transcription::provider_cast<transcription::XAsrProvider>(**provider);
        if (!x_asr) return quick_failure(ErrorKind::Internal, "R-ARO provider downcast failed");
        // A bare pointer is enough because `provider` holds the engine until the wait is over.
        auto text = await_blocking<std::string>([x_asr, file] { return x_asr->transcribe_wav_file(file); },
                                                "Transcription task panicked");
        if (!text) return std::move(text).error();
        log_info(LOG_TARGET, "R-ARO quick transcribe result: '{}'", *text);
        return text;
    }

    // The samples are moved through the job into the engine, which is why the lambda is mutable.
    // The engine's own error is turned into a keyed message inside the job, so no further prefix
    // is requested.
    auto outcome = await_blocking<std::string>(
        [engine = *provider, samples = std::move(*samples), language]() mutable -> Result<std::string> {
            auto r = engine->transcribe(std::move(samples), language);
            if (!r) return keyed_error(ErrorKind::Internal, message_keys::TRANSCRIPTION_FAILED, {{"error", r.error().to_error()}});
            return std::move(r.value().text);
        },
        "Transcription task panicked");
    if (!outcome) return std::move(outcome).error();
    // The trimmed text is copied into a string of its own before it is logged and returned. Audio
    // that yields only whitespace therefore gives an empty string, not an error.
    std::string text(shared::trim_unicode_whitespace(*outcome));
    log_info(LOG_TARGET, "Quick transcribe result: '{}'", text);
    return text;
}

}  // namespace ql::retranscription
