#pragma once
// Runs per-frame speech probabilities (30 ms frames) through a speech state machine: a start
// once speech has lasted long enough, an end with the padded speech audio once silence has.
// One thread at a time; no locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "vad/silero_config.h"
#include "vad/speech_probability_source.h"
#include "vad/speech_transition.h"

namespace ql::vad {

class SileroSession {
public:
    // On the embedded model.
    static Result<SileroSession> create(const SileroConfig& config);
    // On any probability source (tests script the probabilities).
    static Result<SileroSession> create(const SileroConfig& config,
                                        std::unique_ptr<SpeechProbabilitySource> source);

    SileroSession(SileroSession&&) noexcept = default;
    SileroSession& operator=(SileroSession&&) noexcept = default;

    // Appends the samples and runs every whole frame now available. A failing frame returns
    // the error at once (events of earlier frames of this call are dropped); it stays buffered
    // and runs again first at the next call.
    Result<std::vector<SpeechTransition>> process(std::span<const float> samples);

    // Buffered samples from start_ms to end_ms (or the end of the buffer), both on the
    // session's time line.
    std::vector<float> audio_range(std::uint64_t start_ms, std::optional<std::uint64_t> end_ms) const;

    // The caller keeps its own copy of the open speech from here on: the session stops
    // buffering it (only the pre-speech padding and a partial frame stay), and this speech's
    // end carries no samples. Without open speech it changes nothing.
    void release_speech_audio();

    // Drops the samples that have not been run yet, so that a caller that keeps a failed
    // frame itself can give it again.
    void discard_unprocessed();

    std::size_t frame_length() const { return frame_len_; }
    std::uint64_t processed_samples() const { return processed_; }
    std::size_t buffered_samples() const { return audio_.size(); }
    bool speech_open() const { return speech_start_ms_.has_value(); }

private:
    SileroSession(const SileroConfig& config, std::unique_ptr<SpeechProbabilitySource> source);
    std::optional<SpeechTransition> step(float p);
    void trim_front(std::uint64_t keep_from_sample);
    void trim_to_padding();

    SileroConfig config_;
    std::unique_ptr<SpeechProbabilitySource> source_;
    std::size_t frame_len_;
    std::uint64_t samples_per_ms_;
    std::vector<float> audio_;       // session audio; index 0 is absolute sample dropped_
    std::uint64_t dropped_ = 0;
    std::uint64_t processed_ = 0;
    std::uint64_t silent_samples_ = 0;
    std::optional<std::uint64_t> speech_samples_;  // present from a candidate's first frame
    std::uint64_t pending_start_ms_ = 0;
    bool confirmed_ = false;
    bool speech_audio_released_ = false;
    std::optional<std::uint64_t> speech_start_ms_;
};

}  // namespace ql::vad
