#pragma once
// Automatic gain control for the microphone: one gain per block, smoothed towards a target RMS.

#include <span>
#include <vector>

namespace ql::audio_processing {

struct AgcProcessor {
    float target_rms = 0.12f;
    float max_gain = 5.6f;
    float gate_rms = 0.003f;             // at or below this smoothed RMS the wanted gain is 1.0
    float gain = 1.0f;
    float rise_coefficient = 0.7304027f;  // e^(-pi/10), used when the wanted gain is higher
    float fall_coefficient = 0.1518358f;  // e^(-0.6 pi)
    float smoothed_rms = 0.0f;
    float rms_smoothing = 0.95f;         // weight of the previous smoothed_rms

    // Scales the block by the updated gain, clamped to +-0.98 (NaN stays NaN). An empty block
    // changes nothing.
    std::vector<float> process(std::span<const float> samples);
    // The same, over the block itself.
    void process_in_place(std::span<float> samples);
};

}  // namespace ql::audio_processing
