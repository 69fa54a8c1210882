/*
 * Converts a mono stream with one long-lived soxr converter. Incoming samples of any count join an
 * input buffer, full blocks are fed through the converter into a scratch area, and the output is
 * gathered for the caller while the remainder waits for the next call. The mutex covers buffer,
 * converter and scratch together, because a call changes all three.
 */
#include "audio_processing/persistent_resampler.h"

#include <cmath>

#include <fmt/format.h>

#include "audio_processing/soxr_settings.h"

namespace ql::audio_processing {

namespace {
struct SoxrDeleter {
    void operator()(soxr* s) const noexcept { soxr_delete(s); }
};
using SoxrPtr = std::unique_ptr<soxr, SoxrDeleter>;
}  // namespace

struct PersistentResampler::Converter {
    SoxrPtr state;
    std::vector<float> scratch;
};

// At 44100 to 48000 Hz and 512 frames, one block yields about 557.3 samples, so scratch holds 558
// * 2 + 64 = 1180.
PersistentResampler::PersistentResampler(std::unique_ptr<Converter> converter, double ratio, std::size_t block_frames)
    : converter_(std::move(converter)), ratio_(ratio), block_frames_(block_frames) {
    buffer_.reserve(2 * block_frames);
    // Enough room for one block's output plus whatever the converter was holding back.
    converter_->scratch.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(block_frames) * ratio)) * 2 + 64);
}
// A mutex cannot be moved, so it sits behind a pointer that travels with the object. A moved-from
// resampler has no mutex or converter left and must not be used for processing or buffered().
PersistentResampler::PersistentResampler(PersistentResampler&&) noexcept = default;
PersistentResampler& PersistentResampler::operator=(PersistentResampler&&) noexcept = default;
PersistentResampler::~PersistentResampler() = default;

Result<PersistentResampler> PersistentResampler::create(double ratio, std::size_t block_frames, unsigned channels) {
    // The negated comparison also rejects NaN. One channel is required because the buffer's
    // elements are counted as frames.
    if (!(ratio > 0.0) || !std::isfinite(ratio) || block_frames == 0 || channels != 1)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("unsupported resampler settings: ratio {}, block {}, channels {}", ratio, block_frames,
                                 channels)};
    const soxr_io_spec_t io = detail::mono_float_io();
    const soxr_quality_spec_t quality = detail::quality_for(strategy_for_ratio(ratio));
    const soxr_runtime_spec_t runtime = detail::streaming_runtime();
    soxr_error_t err = nullptr;
    // Only the quotient of the two rates matters, so the input rate is given as 1 and the output
    // rate as the ratio.
    SoxrPtr state{soxr_create(1.0, ratio, channels, &err, &io, &quality, &runtime)};
    if (err || !state) return Error{ErrorKind::Internal, fmt::format("resampler could not be created: {}", err ? err : "unknown")};
    auto converter = std::make_unique<Converter>();
    converter->state = std::move(state);
    return PersistentResampler{std::move(converter), ratio, block_frames};
}

std::size_t PersistentResampler::buffered() const {
    std::lock_guard lock(*mutex_);
    return buffer_.size();
}

BufferedOutput PersistentResampler::process_buffered(std::span<const float> samples) {
    std::lock_guard lock(*mutex_);
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    BufferedOutput result;
    // Consumed blocks are counted here and erased once after the loop, which keeps the block
    // pointers valid and avoids shifting the buffer for each block. Two calls of 320 samples make
    // 640: one block is converted and 128 samples stay.
    std::size_t consumed = 0;
    auto& scratch = converter_->scratch;
    while (buffer_.size() - consumed >= block_frames_) {
        const float* block = buffer_.data() + consumed;
        // Counted before conversion, so a failing block is removed with the others and is not
        // retried on the next call.
        consumed += block_frames_;
        std::size_t fed = 0;
        // soxr may accept only part of the input in one call, so the rest is offered again from
        // the new offset.
        while (fed < block_frames_) {
            std::size_t used = 0, produced = 0;
            const soxr_error_t err = soxr_process(converter_->state.get(), block + fed, block_frames_ - fed, &used,
                                                  scratch.data(), scratch.size(), &produced);
            if (err) {
                result.ok = false;
                result.error = err;
                break;
            }
            result.samples.insert(result.samples.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(produced));
            fed += used;
            if (used == 0 && produced == 0) break;  // converter stalled; never spin
        }
        // Output gathered before the failure is still returned, and later full blocks stay
        // buffered for the next call.
        if (!result.ok) break;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return result;
}

}  // namespace ql::audio_processing
