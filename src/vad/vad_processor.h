#pragma once
// Turns mono audio at any rate into finished 16 kHz speech segments: clamps the input,
// converts it to 16 kHz, runs 30 ms frames through a Silero session, follows its speech
// events and cuts continuous speech every 15 s. One stream per processor, one thread at a time.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "vad/silero_session.h"
#include "vad/vad_segment.h"

namespace ql::vad {

inline constexpr std::uint32_t VAD_MODEL_RATE = 16000;
inline constexpr std::size_t VAD_FRAME_SAMPLES = 480;          // 30 ms at 16 kHz
inline constexpr std::size_t FORCE_SPLIT_SAMPLES = 240000;     // 15 s at 16 kHz
inline constexpr float CONFIDENCE_MODEL_END = 0.9f;
inline constexpr float CONFIDENCE_SPLIT = 0.8f;

// The Silero settings the processor uses for a redemption time and thresholds.
SileroConfig processor_session_config(std::uint32_t redemption_ms, float positive, float negative);

class VadProcessor {
public:
    // "Failed to create VAD session: {}" when the model cannot be loaded; a rate of 0 is refused.
    static Result<VadProcessor> create(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                       float positive_threshold, float negative_threshold);
    // The same on a given probability source (tests).
    static Result<VadProcessor> create(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                       float positive_threshold, float negative_threshold,
                                       std::unique_ptr<SpeechProbabilitySource> source);

    VadProcessor(VadProcessor&&) noexcept = default;
    VadProcessor& operator=(VadProcessor&&) noexcept = default;

    // Segments finished during this call, in finishing order. On a model failure
    // ("VAD processing failed: {}") the segments of this call go back to the queue, so the
    // next call or flush hands them out.
    Result<std::vector<VadSegment>> process(std::span<const float> samples);

    // Runs what is buffered (zero-padded to a frame), closes open speech (0.8) and returns
    // every queued segment. The processor stays usable on the same time line.
    Result<std::vector<VadSegment>> flush();

    bool in_speech() const { return in_speech_; }
    std::uint64_t total_samples() const { return total_samples_; }
    std::size_t buffered_samples() const { return buffer_.size(); }
    // What the detector holds of the audio: its own speech copy and the session's buffer.
    std::size_t speech_samples_held() const { return current_speech_.size(); }
    std::size_t session_buffered_samples() const { return session_.buffered_samples(); }

    // The 16 kHz conversion used for other input rates: five-point moving average, then
    // linear interpolation; each call on its own.
    static std::vector<float> convert_to_16k(std::span<const float> samples, std::uint32_t input_rate);

private:
    VadProcessor(SileroSession session, std::uint32_t input_rate);
    Result<std::vector<VadSegment>> run_whole_frames();
    Result<void> run_frame(std::span<const float> frame);
    void queue_segment(VadSegment segment);

    SileroSession session_;
    std::uint32_t input_rate_;
    std::vector<float> buffer_;
    std::deque<VadSegment> speech_segments_;
    std::vector<float> current_speech_;
    std::uint64_t total_samples_ = 0;
    std::uint64_t speech_start_sample_ = 0;
    bool in_speech_ = false;
    bool split_ = false;
    bool start_logged_ = false;
};

}  // namespace ql::vad
