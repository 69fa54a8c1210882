/*
 * Converts a whole mono buffer between sample rates in one library call, keeping no state from one
 * call to the next. The ratio of the rates picks a strategy, and its filter length in turn picks
 * the library's quality recipe. Failures come back as error results, and the outer function adds a
 * log line before handing them on.
 */
#include "audio_processing/resampler.h"

#include <cmath>

#include <fmt/format.h>

#include "audio_processing/soxr_settings.h"
#include "common/log.h"

namespace ql::audio_processing {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::audio_processing";

// Only prints: `ratio` has to be the value the strategy was chosen from, or the line contradicts
// itself.
void log_one_shot(const ResampleStrategy& s, std::uint32_t from, std::uint32_t to, double ratio) {
    switch (s.kind) {
        case StrategyKind::HighQualityUpsampling:
            log_debug(LOG_TARGET, "High-quality upsampling: {}Hz → {}Hz (ratio: {:.2}x)", from, to, ratio);
            break;
        case StrategyKind::ModerateUpsampling:
            log_debug(LOG_TARGET, "Moderate upsampling: {}Hz → {}Hz (ratio: {:.2}x)", from, to, ratio);
            break;
        case StrategyKind::SmallUpsampling:
            log_debug(LOG_TARGET, "Small upsampling: {}Hz → {}Hz (ratio: {:.2}x)", from, to, ratio);
            break;
        case StrategyKind::AntiAliasedDownsampling:
            log_debug(LOG_TARGET, "Anti-aliased downsampling: {}Hz → {}Hz (ratio: {:.2}x)", from, to, ratio);
            break;
        case StrategyKind::ModerateDownsampling:
            log_debug(LOG_TARGET, "Moderate downsampling: {}Hz → {}Hz (ratio: {:.2}x)", from, to, ratio);
            break;
    }
}
}  // namespace

// The order of the tests matters, since each relies on the earlier ones having failed. 16000 to
// 48000 Hz gives 3.0 and the first case, 44100 to 48000 gives about 1.09 and the small one, 48000
// to 16000 gives 0.33 and the anti-aliased one. Whatever is left lies above 0.5 and up to 1.0.
ResampleStrategy strategy_for_ratio(double ratio) {
    if (ratio >= 2.0)
        return {StrategyKind::HighQualityUpsampling, 512, Interpolation::Cubic,
                "High-quality upsampling (sinc_len=512, Cubic interpolation)"};
    if (ratio >= 1.5)
        return {StrategyKind::ModerateUpsampling, 384, Interpolation::Cubic, "Moderate upsampling (sinc_len=384, Cubic)"};
    if (ratio > 1.0)
        return {StrategyKind::SmallUpsampling, 256, Interpolation::Linear, "Small upsampling (sinc_len=256, Linear)"};
    if (ratio <= 0.5)
        return {StrategyKind::AntiAliasedDownsampling, 512, Interpolation::Cubic,
                "Anti-aliased downsampling (sinc_len=512, Cubic)"};
    return {StrategyKind::ModerateDownsampling, 384, Interpolation::Linear, "Moderate downsampling (sinc_len=384, Linear)"};
}

Result<std::vector<float>> resample_sinc(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
    // Comes before the rate check, so an empty buffer succeeds even with a rate of 0.
    if (samples.empty()) return std::vector<float>{};
    if (from_rate == 0 || to_rate == 0)
        return Error{ErrorKind::InvalidInput, fmt::format("invalid sample rates: {}Hz → {}Hz", from_rate, to_rate)};
    if (from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());

    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    const ResampleStrategy strategy = strategy_for_ratio(ratio);
    log_one_shot(strategy, from_rate, to_rate, ratio);

    // 441 samples from 44100 to 48000 Hz give 480 wanted and a buffer of 481; the spare slot takes
    // a sample more if the library rounds the other way.
    const std::size_t wanted = static_cast<std::size_t>(std::llround(static_cast<double>(samples.size()) * ratio));
    std::vector<float> out(wanted + 1);
    const soxr_io_spec_t io = detail::mono_float_io();
    const soxr_quality_spec_t quality = detail::quality_for(strategy);
    std::size_t produced = 0;
    const soxr_error_t err = soxr_oneshot(from_rate, to_rate, 1, samples.data(), samples.size(), nullptr, out.data(),
                                          out.size(), &produced, &io, &quality, nullptr);
    // The library's error is a text pointer, null on success, so it can be formatted as it is.
    if (err) return Error{ErrorKind::Internal, fmt::format("resampler failed: {}", err)};
    // Cuts the unused tail, whose zeros would otherwise pass for audio.
    out.resize(produced);
    log_debug(LOG_TARGET, "Resampling complete: {} samples → {} samples", samples.size(), out.size());
    return out;
}

Result<std::vector<float>> resample_audio(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
    auto converted = resample_sinc(samples, from_rate, to_rate);
    if (!converted) log_debug(LOG_TARGET, "Resampling failed: {}", converted.error().message);
    return converted;
}

}  // namespace ql::audio_processing
