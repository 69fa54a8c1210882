/*
 * Prepares samples for display in two independent ways. The spectrum windows the newest samples,
 * transforms them, averages the magnitudes over log-spaced bands and maps decibels to 0..1; the
 * waveform is a plain average over equal stretches. The transform plan and window are built on
 * first use and only read afterwards, while each call allocates its own buffers, so calls can
 * overlap. If memory or the plan cannot be had, the spectrum is all zeros.
 */
#include "audio_processing/spectrum.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include <fftw3.h>

namespace ql::audio_processing {

namespace {
// A real transform of 2048 points has 1025 distinct bins; the others mirror them.
constexpr std::size_t BINS = SPECTRUM_FFT_SIZE / 2 + 1;
constexpr float LOWEST_EDGE_HZ = 60.0f;
constexpr float HIGHEST_EDGE_HZ = 16000.0f;

// Memory from fftwf_malloc has to go back through fftwf_free, not delete.
struct FftwFree {
    void operator()(void* p) const noexcept { fftwf_free(p); }
};

// One plan for the process. FFTW's planner is not thread-safe, but executing a plan on
// arrays of the same alignment is (fftwf_execute_dft_r2c).
struct SpectrumPlan {
    // Used for planning only. Calls run the plan on arrays that also come from fftwf_malloc, which
    // gives them the alignment the plan expects.
    std::unique_ptr<float, FftwFree> in{static_cast<float*>(fftwf_malloc(sizeof(float) * SPECTRUM_FFT_SIZE))};
    std::unique_ptr<fftwf_complex, FftwFree> out{static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * BINS))};
    // Stays null if an allocation or the planning failed; compute_spectrum checks for that.
    fftwf_plan plan = nullptr;
    std::array<float, SPECTRUM_FFT_SIZE> window{};

    SpectrumPlan() {
        if (in && out)
            plan = fftwf_plan_dft_r2c_1d(static_cast<int>(SPECTRUM_FFT_SIZE), in.get(), out.get(), FFTW_ESTIMATE);
        const float denom = static_cast<float>(SPECTRUM_FFT_SIZE - 1);
        for (std::size_t i = 0; i < SPECTRUM_FFT_SIZE; ++i)
            window[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / denom));
    }
};

const SpectrumPlan& spectrum_plan() {
    static const SpectrumPlan plan;  // static init is thread-safe and serialises the planner
    return plan;
}
}  // namespace

std::array<float, SPECTRUM_BANDS> compute_spectrum(std::span<const float> samples, std::uint32_t sample_rate) {
    std::array<float, SPECTRUM_BANDS> levels{};
    if (samples.empty() || sample_rate == 0) return levels;
    const SpectrumPlan& shared = spectrum_plan();
    if (!shared.plan) return levels;

    std::unique_ptr<float, FftwFree> frame{static_cast<float*>(fftwf_malloc(sizeof(float) * SPECTRUM_FFT_SIZE))};
    std::unique_ptr<fftwf_complex, FftwFree> bins{static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * BINS))};
    if (!frame || !bins) return levels;
    const std::size_t take = std::min(samples.size(), SPECTRUM_FFT_SIZE);
    // With 500 samples, 1548 zeros go in front and the newest sample stays last.
    const std::size_t lead = SPECTRUM_FFT_SIZE - take;
    std::fill(frame.get(), frame.get() + lead, 0.0f);
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(take), samples.end(), frame.get() + lead);
    for (std::size_t i = 0; i < SPECTRUM_FFT_SIZE; ++i) frame.get()[i] *= shared.window[i];
    fftwf_execute_dft_r2c(shared.plan, frame.get(), bins.get());

    std::array<float, BINS> magnitude;
    // A sine of amplitude 1 centred on a bin would reach 1024 without the window, so this scales
    // it to 1; the Hann window halves that to about 0.5.
    const float norm = static_cast<float>(SPECTRUM_FFT_SIZE / 2);
    for (std::size_t k = 0; k < BINS; ++k) {
        const float re = bins.get()[k][0], im = bins.get()[k][1];
        magnitude[k] = std::sqrt(re * re + im * im) / norm;
    }

    const float rate = static_cast<float>(sample_rate);
    // No bins exist above half the rate: at 16 kHz the top edge is 8000 Hz, at 48 kHz it is 16000.
    const float f_max = std::min(rate / 2.0f, HIGHEST_EDGE_HZ);
    const float log_low = std::log(LOWEST_EDGE_HZ);
    const float log_step = (std::log(f_max) - log_low) / static_cast<float>(SPECTRUM_BANDS);
    const float bin_width = rate / static_cast<float>(SPECTRUM_FFT_SIZE);
    auto edge = [&](std::size_t j) { return std::exp(log_low + static_cast<float>(j) * log_step); };
    for (std::size_t i = 0; i < SPECTRUM_BANDS; ++i) {
        const auto first = static_cast<std::size_t>(std::max(0.0f, std::trunc(edge(i) / bin_width)));
        const auto last = static_cast<std::size_t>(std::max(0.0f, std::ceil(edge(i + 1) / bin_width)));
        const std::size_t start = std::min(first, BINS);
        // Gives a band at least one bin while `start` is in range. At 48 kHz a bin is 23.4 Hz
        // wide, so the first band, 60 to 67 Hz, takes bin 2 alone and the second takes bins 2 and
        // 3; low bands may share bins.
        const std::size_t end = std::min(std::max(last, start + 1), BINS);
        float mean = 0.0f;
        if (end > start) {
            float sum = 0.0f;
            for (std::size_t k = start; k < end; ++k) sum += magnitude[k];
            mean = sum / static_cast<float>(end - start);
        }
        // The small term keeps the logarithm finite: silence comes to -180 dB and is clamped to 0.
        // A mean of 0.1 is -20 dB, which gives 40 / 60 = 0.67.
        const float level = (20.0f * std::log10(mean + 1e-9f) + 60.0f) / 60.0f;
        levels[i] = std::clamp(level, 0.0f, 1.0f);
    }
    return levels;
}

std::vector<float> decimate_samples(std::span<const float> samples, std::size_t points) {
    std::vector<float> out;
    if (points == 0) return out;
    out.reserve(points);
    const std::size_t n = samples.size();
    const float step = static_cast<float>(n) / static_cast<float>(points);
    for (std::size_t i = 0; i < points; ++i) {
        const auto from = static_cast<std::size_t>(static_cast<float>(i) * step);
        // Float rounding could carry the last end past the buffer, hence the limit. 10 samples in
        // 4 points have step 2.5 and ranges [0,2), [2,5), [5,7), [7,10); an empty range gives 0.
        const auto to = std::min(static_cast<std::size_t>(static_cast<float>(i + 1) * step), n);
        float sum = 0.0f;
        for (std::size_t k = from; k < to; ++k) sum += samples[k];
        out.push_back(to > from ? sum / static_cast<float>(to - from) : 0.0f);
    }
    return out;
}

}  // namespace ql::audio_processing
