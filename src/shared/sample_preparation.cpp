/*
 * Turns decoded float samples into bounded mono in three passes: downmix, peak scaling, then
 * removal of non-finite values. The peak is measured after the downmix, on the samples that are
 * actually returned.
 */
#include "shared/sample_preparation.h"

#include <algorithm>
#include <cmath>

namespace ql::shared {

std::vector<float> downmix_to_mono(const std::vector<float>& samples, std::uint16_t channels) {
    // Zero would divide by zero below and keep the loop from advancing.
    if (channels == 0) channels = 1;
    const std::size_t m = std::min<std::size_t>(channels, 2);
    std::vector<float> out;
    out.reserve(samples.size() / channels + 1);
    for (std::size_t start = 0; start < samples.size(); start += channels) {
        const std::size_t frame_len = std::min<std::size_t>(channels, samples.size() - start);
        float sum = 0.0f;
        for (std::size_t k = 0; k < std::min(m, frame_len); ++k) sum += samples[start + k];
        // With 3 channels, {0.2, 0.4, 0.9, 0.6} gives 0.3 and then 0.6 / 2 = 0.3.
        out.push_back(sum / static_cast<float>(m));
    }
    return out;
}

std::vector<float> prepare_samples_for_recognition(std::vector<float> samples, std::uint16_t channels) {
    if (channels >= 2) samples = downmix_to_mono(samples, channels);
    float peak = 0.0f;
    for (float s : samples) {
        // An infinite peak would scale every finite sample to zero.
        if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
    }
    if (peak > 1.0f) {
        const float scale = 1.0f / peak;
        for (float& s : samples) s *= scale;
    }
    for (float& s : samples) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    return samples;
}

}  // namespace ql::shared
