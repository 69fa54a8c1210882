#pragma once
// The offline re-recognition of one recording: find and decode its audio, make it mono,
// detect speech, plan chunks for the chosen engine, recognise them with one retry and
// cancellation, then hand the pieces to the saving stage. Runs on the caller's thread and
// blocks throughout; the heavy steps run on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/app_handle.h"
#include "audio_files/audio_decoder.h"
#include "common/result.h"
#include "retranscription/retranscription_saving.h"
#include "retranscription/streamed_audio.h"
#include "runtime/clock.h"
#include "transcription/transcription_provider.h"
#include "vad/offline_vad.h"

namespace ql::retranscription {

// The cancel request of the running job: set by the cancel command, cleared by each new job.
inline std::atomic<bool> RETRANSCRIPTION_CANCELLED{false};

inline constexpr const char* CANCELLED_TEXT = "Retranscription cancelled";

// A cancellation travels by kind, never by text.
inline Error cancelled_error() { return Error{ErrorKind::Cancelled, CANCELLED_TEXT}; }
inline bool is_cancel_error(const Error& e) { return e.kind == ErrorKind::Cancelled; }

struct RetranscriptionRequest {
    std::string meeting_id;
    std::filesystem::path folder;
    std::optional<std::string> language{};
    std::optional<std::string> model{};
    std::optional<std::string> provider{};
    std::optional<double> estimated_rtf{};
};

struct PipelineTiming {
    std::chrono::milliseconds cancel_poll{100};
    std::chrono::milliseconds remote_wait_log{10'000};
    std::chrono::milliseconds retry_pause{2'000};
    std::chrono::milliseconds heartbeat{400};
};

// A whole 16-bit WAV file to its text (the R-ARO engine's file recognition).
using WavRecognizer = std::function<Result<std::string>(const std::filesystem::path&)>;

// The steps that reach engines, files and models; the defaults are the real ones. Decoding
// only measures the file; detection reads its mono samples as it goes, so memory stays
// bounded whatever the file's length (a detector taking a whole span gets it at once).
struct PipelineServices {
    std::function<Result<StreamedAudio>(const std::string& path)> decode;
    std::function<Result<double>(const std::string& path)> probe_duration;
    std::function<Result<std::vector<vad::VadSegment>>(MonoStream& samples, std::uint32_t rate,
                                                       std::uint32_t silence_ms,
                                                       std::optional<std::pair<float, float>> thresholds,
                                                       const vad::VadProgressContext& progress)>
        detect;
    // Loads `model` when the offline slot is empty and wraps the loaded engine; the error is
    // the job's text.
    std::function<Result<std::shared_ptr<transcription::TranscriptionProvider>>(const std::string& model)>
        local_provider;
    std::function<Result<std::shared_ptr<transcription::TranscriptionProvider>>(const std::string& endpoint,
                                                                                const std::string& model)>
        remote_provider;
    // Loads `model` when the R-ARO slot is empty; the error is the job's text.
    std::function<Result<WavRecognizer>(const std::string& model)> x_asr;
    // Where the R-ARO chunk files go.
    std::function<Result<std::filesystem::path>()> temp_folder;
    const runtime::Clock* clock = &runtime::system_clock();
    PipelineTiming timing{};

    static PipelineServices defaults();
};

// Pipeline and saving; the outcome or the job's error (ErrorKind::Cancelled for a cancel).
Result<RetranscriptionOutcome> run_retranscription(dispatch::AppHandle& app, const RetranscriptionRequest& request,
                                                   const PipelineServices& services = PipelineServices::defaults());

// The language hint: the request's trimmed text, else the effective recognition language;
// blank and "auto" mean none.
std::optional<std::string> resolve_language(const std::optional<std::string>& requested,
                                            const std::optional<std::string>& effective);

}  // namespace ql::retranscription
