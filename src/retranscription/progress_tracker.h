#pragma once
// The time model of a retranscription job: how far along the job is as a whole and how many
// seconds it still needs, from the current stage, the fraction done within it and what has
// been measured so far. The arithmetic is pure (ProgressEstimates); ProgressTracker holds one
// job's estimates behind a lock for the job, its chunk heartbeat and the detector's reports.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"

namespace ql::retranscription {

// Fixed seconds per chunk and the real-time factor a model is expected to run at.
struct DurationModel {
    double fixed_seconds = 0.5;
    double rtf = 0.35;
};

// Remote means provider "remote" or a model id beginning with "qwen3-asr-remote"; the remote
// rows look at `remote_offline_model`, the local rows at `model` untrimmed.
DurationModel duration_model(const std::optional<std::string>& model, const std::optional<std::string>& provider,
                             std::string_view remote_offline_model);
// The same with the remote offline model of the current remote-service configuration.
DurationModel duration_model(const std::optional<std::string>& model, const std::optional<std::string>& provider);

// Everything the estimate depends on; seconds throughout.
struct ProgressEstimates {
    std::vector<double> rtf_history;  // processing ÷ audio seconds, one per recorded chunk
    double decode = 0.5;
    double vad = 0.15;
    double save = 0.3;
    double rtf = 0.35;
    double fixed_overhead = 0.5;
    double total_speech = 0.0;
    double processed_speech = 0.0;

    // The starting guesses for audio of `duration_s` seconds (0 when the probe failed).
    static ProgressEstimates initial(double duration_s, double rtf, double fixed_overhead);
};

// Whole percent 0..100 of the job at `fraction` of `stage` ("decoding", "vad",
// "transcribing", "saving", "complete"; any other text gives 0).
std::uint32_t percent_for_stage(const ProgressEstimates& e, std::string_view stage, double fraction);
// Seconds still needed; 0 for "complete" and unknown stages.
double remaining_for_stage(const ProgressEstimates& e, std::string_view stage, double fraction);

class ProgressTracker {
public:
    ProgressTracker(runtime::TimePoint start, double duration_s, double rtf, double fixed_overhead,
                    const runtime::Clock& clock = runtime::system_clock());

    double elapsed_secs() const;
    std::uint32_t percent_for_stage(std::string_view stage, double fraction) const;
    double remaining_for_stage(std::string_view stage, double fraction) const;
    void record_chunk(double audio_seconds, double processing_seconds);
    void set_decode_seconds(double s);
    void set_vad_seconds(double s);
    void set_total_speech_seconds(double s);
    // max(1, fixed overhead + audio × factor): how long one chunk is expected to take.
    double expected_chunk_seconds(double audio_seconds) const;

    ProgressEstimates snapshot() const;
    const runtime::Clock& clock() const { return clock_; }

private:
    mutable std::mutex m_;
    const runtime::Clock& clock_;
    runtime::TimePoint start_;
    ProgressEstimates e_;
};

}  // namespace ql::retranscription
