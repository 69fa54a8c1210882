#pragma once
// First-order (one-pole, one-zero) high-pass filter for the microphone, all 32-bit.

#include <span>
#include <vector>

namespace ql::audio_processing {

class HighPassFilter {
public:
    // alpha = RC / (RC + dt), evaluated in 32-bit arithmetic on purpose: 80 Hz at 48 kHz gives
    // 0.9896366, one step above the 64-bit evaluation.
    HighPassFilter(float sample_rate, float cutoff_hz);

    // Same length as the input; the filter memory carries over to the next block.
    std::vector<float> process(std::span<const float> samples);
    // The same, over the block itself (the capture chain's way: no copy per stage).
    void process_in_place(std::span<float> samples);

    float alpha() const { return alpha_; }

private:
    float sample_rate_;
    float cutoff_hz_;
    float alpha_;
    float prev_input_ = 0.0f;
    float prev_output_ = 0.0f;
};

}  // namespace ql::audio_processing
