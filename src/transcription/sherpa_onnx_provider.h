#pragma once
// The local offline recogniser as a provider: one pass for up to 30 s of audio, longer
// audio in overlapping pieces cut at quiet points, their texts joined without the
// repeated overlap.

#include <memory>
#include <string>
#include <string_view>

#include "transcription/sherpa_onnx_engine.h"
#include "transcription/transcription_provider.h"

namespace ql::transcription {

inline constexpr std::size_t MAX_PASS_SAMPLES = 480'000;  // 30 s at 16 kHz
inline constexpr std::size_t PIECE_OVERLAP_SAMPLES = 16'000;
inline constexpr std::size_t MIN_TRANSCRIBE_SAMPLES = 1'600;
inline constexpr double SPLIT_TARGET_S = 29.0;
inline constexpr double SPLIT_RADIUS_S = 1.0;
inline constexpr double SPLIT_WINDOW_S = 0.2;
inline constexpr double SPLIT_MIN_LAST_S = 0.5;
inline constexpr std::size_t OVERLAP_MAX_CHARS = 30;
inline constexpr std::size_t OVERLAP_MIN_CHARS = 2;

class SherpaOnnxProvider : public TranscriptionProvider {
public:
    explicit SherpaOnnxProvider(std::shared_ptr<SherpaOnnxEngine> engine) : engine_(std::move(engine)) {}

    // The language is ignored: it was fixed when the engine was built. Each pass runs on
    // the blocking pool; the call blocks until all are done.
    TranscribeOutcome transcribe(std::vector<float> samples, std::optional<std::string> language) override;
    bool is_available() override { return true; }
    std::string current_model() override { return engine_->model_name(); }
    std::string_view name() const override;

    const std::shared_ptr<SherpaOnnxEngine>& engine() const { return engine_; }

private:
    std::shared_ptr<SherpaOnnxEngine> engine_;
};

// `next` without the longest run of 2 to 30 leading characters that repeats the end of
// `accumulated` (characters are code points).
std::string drop_repeated_overlap(std::string_view accumulated, std::string_view next);

}  // namespace ql::transcription
