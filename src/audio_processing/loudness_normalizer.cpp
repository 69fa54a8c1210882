/*
 * Measures the running loudness of a stream and steers it toward the target with one gain, then
 * holds peaks under the ceiling. Samples collect in a block; each full block goes to the
 * libebur128 meter, whose integrated reading sets the gain for the samples that follow. The scaled
 * samples pass through a ring of delayed values with a matching ring of limiter gains. Meter,
 * block, gain and ring position persist between calls, so one object must serve one stream, in
 * order.
 */
#include "audio_processing/loudness_normalizer.h"

#include <cmath>

#include <ebur128.h>
#include <fmt/format.h>

#include "common/log.h"

namespace ql::audio_processing {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::audio_processing";

struct MeterDeleter {
    void operator()(ebur128_state* s) const noexcept { ebur128_destroy(&s); }
};
using MeterPtr = std::unique_ptr<ebur128_state, MeterDeleter>;

const char* meter_error_text(int code) {
    switch (code) {
        case EBUR128_ERROR_NOMEM: return "out of memory";
        case EBUR128_ERROR_INVALID_MODE: return "invalid mode";
        case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "invalid channel index";
        case EBUR128_ERROR_NO_CHANGE: return "no change";
        default: return "unknown meter error";
    }
}
}  // namespace

struct LoudnessNormalizer::Meter {
    MeterPtr state;
};

LoudnessNormalizer::LoudnessNormalizer(std::unique_ptr<Meter> meter, std::size_t delay)
    : meter_(std::move(meter)), delay_line_(delay, 0.0f), gain_line_(delay, 1.0f) {
    block_.reserve(METER_BLOCK);
}
// These are defaulted here because Meter is complete only in this file, and unique_ptr needs the
// full type to delete it.
LoudnessNormalizer::LoudnessNormalizer(LoudnessNormalizer&&) noexcept = default;
LoudnessNormalizer& LoudnessNormalizer::operator=(LoudnessNormalizer&&) noexcept = default;
LoudnessNormalizer::~LoudnessNormalizer() = default;

Result<LoudnessNormalizer> LoudnessNormalizer::create(std::uint32_t channels, std::uint32_t sample_rate) {
    // Histogram mode keeps the integrated-loudness query cheap however long the stream runs.
    // True peak is never read, so its 4x oversampling is not paid for.
    MeterPtr state{ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM)};
    if (!state) {
        return Error{ErrorKind::Internal,
                     fmt::format("Failed to create EBU R128 normalizer: {}",
                                 fmt::format("meter rejected {} channel(s) at {} Hz", channels, sample_rate))};
    }
    // Ten milliseconds of samples: 48000 Hz gives 480. The floor of 1 keeps the rings from being
    // empty, since the processing loop indexes them unconditionally.
    const std::size_t per_10ms = sample_rate / 100;
    const std::size_t delay = per_10ms >= 2 ? per_10ms : 1;
    auto meter = std::make_unique<Meter>();
    meter->state = std::move(state);
    return LoudnessNormalizer{std::move(meter), delay};
}

std::vector<float> apply_loudness_normalization(LoudnessNormalizer& n, std::span<const float> samples) {
    if (samples.empty()) return {};
    std::vector<float> out;
    out.reserve(samples.size());
    const std::size_t d = n.delay_line_.size();
    for (float x : samples) {
        n.block_.push_back(x);
        if (n.block_.size() == LoudnessNormalizer::METER_BLOCK) {
            // The last argument counts frames, which equals the number of samples only for a
            // one-channel meter.
            const int rc = ebur128_add_frames_float(n.meter_->state.get(), n.block_.data(), n.block_.size());
            if (rc != EBUR128_SUCCESS) {
                log_warn(LOG_TARGET, "Failed to add frames to EBU R128: {}", meter_error_text(rc));
            } else {
                double loudness = 0.0;
                // Silence reads as minus infinity, and until enough sound has been measured there
                // is no usable value. In such cases, and for readings of 0 or above, the previous
                // gain stays.
                if (ebur128_loudness_global(n.meter_->state.get(), &loudness) == EBUR128_SUCCESS &&
                    std::isfinite(loudness) && loudness < 0.0) {
                    // A reading of -33 LUFS gives delta 10 and gain 10^0.5, about 3.16; -13 gives
                    // about 0.316.
                    const float delta = static_cast<float>(static_cast<double>(LoudnessNormalizer::TARGET_LUFS) - loudness);
                    n.gain_ = std::pow(10.0f, delta / 20.0f);
                }
            }
            n.block_.clear();
        }
        const float y = x * n.gain_;
        n.delay_line_[n.position_] = y;
        const float magnitude = std::fabs(y);
        // For y = 1.8 the stored gain is about 0.495, which brings the sample out at 0.891.
        // Quieter samples keep gain 1.
        n.gain_line_[n.position_] = magnitude > LoudnessNormalizer::CEILING ? LoudnessNormalizer::CEILING / magnitude : 1.0f;
        // Stepping before the read selects the oldest slot, written d - 1 samples ago; with d = 1
        // it is the sample just stored.
        if (++n.position_ == d) n.position_ = 0;
        out.push_back(n.delay_line_[n.position_] * n.gain_line_[n.position_]);
    }
    return out;
}

}  // namespace ql::audio_processing
