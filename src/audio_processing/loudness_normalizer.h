#pragma once
// Loudness normalisation to -23 LUFS (integrated, EBU R128) followed by a delayed peak limiter
// at -1 dBFS.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

namespace ql::audio_processing {

class LoudnessNormalizer {
public:
    // Fails with "Failed to create EBU R128 normalizer: {}" around the meter's error.
    static Result<LoudnessNormalizer> create(std::uint32_t channels, std::uint32_t sample_rate);

    LoudnessNormalizer(LoudnessNormalizer&&) noexcept;
    LoudnessNormalizer& operator=(LoudnessNormalizer&&) noexcept;
    ~LoudnessNormalizer();

    float gain() const { return gain_; }
    std::size_t delay() const { return delay_line_.size(); }

    static constexpr float CEILING = 0.8912509f;  // 10^(-1/20)
    static constexpr float TARGET_LUFS = -23.0f;
    static constexpr std::size_t METER_BLOCK = 512;

private:
    struct Meter;
    LoudnessNormalizer(std::unique_ptr<Meter> meter, std::size_t delay);

    std::unique_ptr<Meter> meter_;
    std::vector<float> block_;
    float gain_ = 1.0f;
    std::vector<float> delay_line_;
    std::vector<float> gain_line_;
    std::size_t position_ = 0;

    friend std::vector<float> apply_loudness_normalization(LoudnessNormalizer& n, std::span<const float> samples);
};

// Same length as the input; each output sample is the one stored delay - 1 samples earlier,
// scaled down to +-CEILING when louder. The first delay - 1 samples of a stream are 0.0.
std::vector<float> apply_loudness_normalization(LoudnessNormalizer& normalizer, std::span<const float> samples);

}  // namespace ql::audio_processing
