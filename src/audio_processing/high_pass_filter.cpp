/*
 * Removes slow drift and low rumble by feeding back the previous output and the change in the
 * input. The last input and output are kept between calls, so blocks of one stream must arrive in
 * order, and two streams need two filters.
 */
#include "audio_processing/high_pass_filter.h"

#include <numbers>

#include "common/log.h"

namespace ql::audio_processing {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::audio_processing";

float compute_alpha(float sample_rate, float cutoff_hz) {
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    const float rc = 1.0f / (two_pi * cutoff_hz);
    const float dt = 1.0f / sample_rate;
    return rc / (rc + dt);
}
}  // namespace

HighPassFilter::HighPassFilter(float sample_rate, float cutoff_hz)
    : sample_rate_(sample_rate), cutoff_hz_(cutoff_hz), alpha_(compute_alpha(sample_rate, cutoff_hz)) {
    log_info(LOG_TARGET, "Initializing high-pass filter: cutoff={}Hz @ {}Hz", cutoff_hz_, sample_rate_);
}

std::vector<float> HighPassFilter::process(std::span<const float> samples) {
    std::vector<float> out(samples.begin(), samples.end());
    process_in_place(out);
    return out;
}

void HighPassFilter::process_in_place(std::span<float> samples) {
    float prev_input = prev_input_, prev_output = prev_output_;
    for (float& x : samples) {
        // A constant input of 1 from rest gives alpha, alpha squared and so on, fading to zero.
        const float y = alpha_ * ((prev_output + x) - prev_input);
        // The input must be saved before x is overwritten with the output.
        prev_input = x;
        prev_output = y;
        x = y;
    }
    prev_input_ = prev_input;
    prev_output_ = prev_output;
}

}  // namespace ql::audio_processing
