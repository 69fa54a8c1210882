#pragma once
// Noise suppression of the microphone at 48 kHz in 10 ms frames of 480 samples.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

namespace ql::audio_processing {

inline constexpr std::size_t NOISE_SUPPRESSOR_FRAME_SIZE = 480;

class NoiseSuppressor {
public:
    NoiseSuppressor(NoiseSuppressor&&) noexcept;
    NoiseSuppressor& operator=(NoiseSuppressor&&) noexcept;
    ~NoiseSuppressor();

    std::size_t pending() const { return pending_.size(); }
    std::size_t frame_size() const { return NOISE_SUPPRESSOR_FRAME_SIZE; }

private:
    struct Engine;
    explicit NoiseSuppressor(std::unique_ptr<Engine> engine);

    std::unique_ptr<Engine> engine_;
    std::vector<float> pending_;

    friend Result<NoiseSuppressor> init_rnnoise(std::uint32_t sample_rate);
    friend std::vector<float> denoise_frames(NoiseSuppressor& suppressor, std::span<const float> samples);
};

// Refuses any rate but 48000 with "Noise suppression requires 48kHz sample rate, got {}Hz".
Result<NoiseSuppressor> init_rnnoise(std::uint32_t sample_rate);

// Denoised samples of every complete 480-sample frame; the rest stays pending, so the output
// trails the input by up to 479 samples. Samples are in the chain's scale (full scale +-1.0).
std::vector<float> denoise_frames(NoiseSuppressor& suppressor, std::span<const float> samples);

}  // namespace ql::audio_processing
