/*
 * Times one recognition of the example recording and reports its speed as processing time over
 * audio length. The recording is first copied into the data folder and decoded, then an engine is
 * resolved, and only after that does the clock start. Two branches follow, because one engine
 * takes a file path while the others take prepared samples. The first step that fails ends the run
 * with its error, so statistics exist only for a completed recognition.
 */
#include "retranscription/asr_benchmark.h"

#include <chrono>

#include <fmt/format.h>

#include "common/log.h"
#include "database/app_data_dir.h"
#include "retranscription/quick_blocking_job.h"
#include "retranscription/quick_transcribe.h"
#include "transcription/x_asr_provider.h"

namespace ql::retranscription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::retranscription::asr_benchmark";

}  // namespace

nlohmann::ordered_json to_json(const QuickTranscribeStats& stats) {
    return {{"rtf", stats.rtf},
            {"audio_duration_seconds", stats.audio_duration_seconds},
            {"processing_time_seconds", stats.processing_time_seconds}};
}

Result<QuickTranscribeStats> benchmark_asr(const std::optional<std::string>& model,
                                           const std::optional<std::string>& provider,
                                           const ExampleAudioSources& sources) {
    // Only the file name comes back, relative to the data folder, so it has to be joined with that
    // folder before decoding.
    auto name = example_audio_path(sources);
    if (!name) return std::move(name).error();
    auto data_dir = database::resolve_app_data_dir();
    if (!data_dir)
        return Error{data_dir.error().kind, fmt::format("Failed to get app data dir: {}", data_dir.error().message)};
    const std::filesystem::path file = *data_dir / *name;

    auto decoded = decode_on_blocking_pool(file);
    if (!decoded) return std::move(decoded).error();
    log_info(LOG_TARGET, "ASR benchmark audio: {:.2f}s, {}Hz, {} channels", decoded->duration_seconds,
             decoded->sample_rate, decoded->channels);

    // An absent provider never compares equal to "remote", so it falls through to the model
    // choice.
    const std::string model_id =
        provider == "remote" ? std::string(REMOTE_MODEL_PREFIX) : model.value_or(DEFAULT_QUICK_MODEL);
    auto engine = resolve_quick_transcribe_provider(model_id);
    if (!engine) return std::move(engine).error();

    QuickTranscribeStats stats;
    // The duration is saved here because the other branch moves the decoded audio away before the
    // result is computed.
    stats.audio_duration_seconds = decoded->duration_seconds;
    const auto start = std::chrono::steady_clock::now();
    if (model_id.starts_with(X_ASR_MODEL_PREFIX)) {
        // The engine reads and converts the file itself, inside the span.
        auto* x_asr = transcription::provider_cast<transcription::XAsrProvider>(**engine);
        if (!x_asr) return Error{ErrorKind::Internal, "R-ARO provider downcast failed"};
        // The raw pointer stays valid inside the job because `engine` keeps the provider alive and
        // this call waits for the job to end.
        auto text = await_blocking<std::string>([x_asr, file] { return x_asr->transcribe_wav_file(file); },
                                                "Transcription task panicked");
        if (!text) return std::move(text).error();
    } else {
        auto samples = prepare_on_blocking_pool(std::move(*decoded));
        if (!samples) return std::move(samples).error();
        // The job holds its own share of the engine and takes over the samples; it is mutable so
        // that they can be moved on into the engine instead of copied.
        auto text = await_blocking<std::string>(
            [engine = *engine, samples = std::move(*samples)]() mutable -> Result<std::string> {
                auto r = engine->transcribe(std::move(samples), std::nullopt);
                if (!r) return Error{ErrorKind::Internal, r.error().to_string()};
                return std::move(r.value().text);
            },
            "Transcription task panicked");
        if (!text) return std::move(text).error();
    }
    stats.processing_time_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 3 s of processing for 12 s of audio gives 0.25, and values below 1 are faster than real
    // time.
    stats.rtf = stats.audio_duration_seconds > 0.0 ? stats.processing_time_seconds / stats.audio_duration_seconds : 0.0;
    log_info(LOG_TARGET, "ASR benchmark result: model={}, rtf={:.3f}, audio={:.2f}s, processing={:.2f}s", model_id,
             stats.rtf, stats.audio_duration_seconds, stats.processing_time_seconds);
    return stats;
}

}  // namespace ql::retranscription
