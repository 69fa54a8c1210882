#pragma once
// Voice activity over a whole decoded recording, with progress and cancellation, for the
// offline re-transcription (run on the blocking pool).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "vad/speech_probability_source.h"
#include "vad/vad_segment.h"

namespace ql::vad {

inline constexpr float OFFLINE_POSITIVE_THRESHOLD = 0.45f;
inline constexpr float OFFLINE_NEGATIVE_THRESHOLD = 0.30f;

// How the run reports: `report` receives the stage progress (percent / 100) and the message
// "Detecting speech segments... {}% ({} found)"; the caller sends it as the re-transcription's
// "vad" stage. `cancelled` is read after every 10 s piece of a long input (a fraction of a
// second's work), so an exit's bounded wait sees the run end whatever the file's length.
struct VadProgressContext {
    std::function<void(double fraction, const std::string& message)> report;
    const std::atomic<bool>* cancelled = nullptr;
    // Each segment as it is found, before it is kept; it may take the samples elsewhere.
    std::function<void(VadSegment&)> found{};
};

// Without thresholds: 0.45 / 0.30. Errors: creation and processing errors unchanged, and
// "VAD processing cancelled" (ErrorKind::Cancelled).
Result<std::vector<VadSegment>> run_vad_with_cancel(std::span<const float> samples, std::uint32_t sample_rate,
                                                    std::uint32_t redemption_ms,
                                                    std::optional<std::pair<float, float>> thresholds,
                                                    const VadProgressContext& progress,
                                                    std::unique_ptr<SpeechProbabilitySource> source = nullptr);

// The next `count` samples of the input (fewer only at its end); the span stays valid until
// the next call. Lets a file of any length be detected without holding it.
using SampleReader = std::function<std::span<const float>(std::size_t count)>;

// The same over `total_samples` samples pulled from `read`, in the same pieces, so the
// segments and reports equal those of the whole input at once.
Result<std::vector<VadSegment>> run_vad_with_cancel(const SampleReader& read, std::uint64_t total_samples,
                                                    std::uint32_t sample_rate, std::uint32_t redemption_ms,
                                                    std::optional<std::pair<float, float>> thresholds,
                                                    const VadProgressContext& progress,
                                                    std::unique_ptr<SpeechProbabilitySource> source = nullptr);

}  // namespace ql::vad
