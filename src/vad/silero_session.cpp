/*
 * Turns a stream of samples into speech start and end events. process() appends to one buffer,
 * hands whole frames to the probability source and passes the answers to step(), which holds the
 * state machine. processed_ moves on after step() returns, so inside step() it is still the
 * current frame's first sample. Positions are absolute sample counts, and dropped_ says how many
 * were cut off the front of audio_, so the buffer can shrink without moving the time line.
 */
#include "vad/silero_session.h"

#include <algorithm>

#include "common/log.h"

namespace ql::vad {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::vad";
}

Result<SileroSession> SileroSession::create(const SileroConfig& config) {
    if (auto ok = validate(config); !ok) return std::move(ok).error();
    auto model = create_silero_model(config.sample_rate);
    if (!model) return std::move(model).error();
    return create(config, std::move(*model));
}

Result<SileroSession> SileroSession::create(const SileroConfig& config,
                                            std::unique_ptr<SpeechProbabilitySource> source) {
    if (auto ok = validate(config); !ok) return std::move(ok).error();
    if (!source) return Error{ErrorKind::InvalidInput, "VAD session needs a probability source"};
    return SileroSession(config, std::move(source));
}

SileroSession::SileroSession(const SileroConfig& config, std::unique_ptr<SpeechProbabilitySource> source)
    : config_(config),
      source_(std::move(source)),
      frame_len_(config.sample_rate * 30 / 1000),
      samples_per_ms_(config.sample_rate / 1000) {}

Result<std::vector<SpeechTransition>> SileroSession::process(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    std::vector<SpeechTransition> events;
    while (audio_.size() + dropped_ - processed_ >= frame_len_) {
        const std::size_t at = static_cast<std::size_t>(processed_ - dropped_);
        auto p = source_->probability(std::span<const float>(audio_).subspan(at, frame_len_));
        if (!p) return std::move(p).error();
        if (auto event = step(*p)) events.push_back(std::move(*event));
        processed_ += frame_len_;
        // While idle (or once the caller holds the speech) nothing before the next candidate's
        // padded start can be asked for again, so only the pre-speech padding is kept.
        if (!speech_samples_ || speech_audio_released_) trim_to_padding();
    }
    return events;
}

// The next candidate can start no earlier than processed_, so keeping the padding before it is
// enough: at 16 kHz and 300 ms, the last 4800 run samples stay, plus those not run yet.
void SileroSession::trim_to_padding() {
    const std::uint64_t pad = static_cast<std::uint64_t>(config_.pre_speech_pad.count()) * samples_per_ms_;
    if (processed_ > pad) trim_front(processed_ - pad);
}

void SileroSession::release_speech_audio() {
    // A candidate that is not yet confirmed does not count as open, so its audio stays whole.
    if (!speech_start_ms_) return;
    speech_audio_released_ = true;
    trim_to_padding();
}

void SileroSession::discard_unprocessed() {
    const std::uint64_t kept = processed_ > dropped_ ? processed_ - dropped_ : 0;
    audio_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(audio_.size(), kept)));
}

std::optional<SpeechTransition> SileroSession::step(float p) {
    const std::uint32_t rate = config_.sample_rate;
    const bool silent = p < config_.negative_speech_threshold;
    // A frame at or above the negative threshold resets the count, even one that lies between the
    // two thresholds.
    silent_samples_ = silent ? silent_samples_ + frame_len_ : 0;
    // silence > redemption, in exact integer arithmetic
    const bool redeemed = silent_samples_ * 1000 >
                          static_cast<std::uint64_t>(config_.redemption_time.count()) * rate;

    if (!speech_samples_) {
        if (p > config_.positive_speech_threshold) {
            const std::uint64_t t_ms = processed_ * 1000 / rate;
            const std::uint64_t pad = static_cast<std::uint64_t>(config_.pre_speech_pad.count());
            pending_start_ms_ = t_ms > pad ? t_ms - pad : 0;
            // The candidate's first frame is not counted itself. With 250 ms at 16 kHz, the ninth
            // frame after it confirms the speech: 4320 samples against 4000.
            speech_samples_ = 0;
            confirmed_ = false;
        }
        return std::nullopt;
    }

    *speech_samples_ += frame_len_;
    std::optional<SpeechTransition> event;
    if (!confirmed_) {
        if (*speech_samples_ * 1000 > static_cast<std::uint64_t>(config_.min_speech_time.count()) * rate) {
            confirmed_ = true;
            speech_start_ms_ = pending_start_ms_;
            event = SpeechStart{pending_start_ms_};
        }
        // The confirmation test runs first, so a silent frame that takes the count past the
        // minimum confirms the speech instead of dropping it.
        if (silent && !confirmed_) {
            speech_samples_.reset();
            return std::nullopt;
        }
        if (event) return event;  // one event per frame; the end test cannot pass here
    }

    if (silent && redeemed) {
        // The end is where the silent run began. With processed_ = 48000 and 17 silent frames at
        // 16 kHz, (48000 + 480 - 8160) / 16 = 2520 ms, or 2920 ms with 400 ms of padding.
        const std::uint64_t end_ms = (processed_ + frame_len_ - silent_samples_) / samples_per_ms_;
        const std::uint64_t padded_end = end_ms + static_cast<std::uint64_t>(config_.post_speech_pad.count());
        SpeechEnd end{speech_audio_released_ ? std::vector<float>{} : audio_range(pending_start_ms_, padded_end),
                      pending_start_ms_, padded_end};
        // Must come after audio_range() above, which still reads the samples dropped here.
        trim_front(end_ms * samples_per_ms_ + 1);
        speech_start_ms_.reset();
        speech_samples_.reset();
        speech_audio_released_ = false;
        return end;
    }
    return std::nullopt;
}

void SileroSession::trim_front(std::uint64_t keep_from_sample) {
    if (keep_from_sample <= dropped_) return;
    // Capped at the buffer's size, so dropped_ does not count samples that have yet to arrive.
    const std::uint64_t count = std::min<std::uint64_t>(keep_from_sample - dropped_, audio_.size());
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(count));
    dropped_ += count;
}

std::vector<float> SileroSession::audio_range(std::uint64_t start_ms, std::optional<std::uint64_t> end_ms) const {
    // Times outside the buffer clamp to its ends: with dropped_ = 1600 at 16 kHz, 300 ms gives
    // index 3200 and 50 ms gives 0.
    auto index = [&](std::uint64_t ms) {
        const std::uint64_t abs = ms * samples_per_ms_;
        return static_cast<std::size_t>(std::min<std::uint64_t>(abs > dropped_ ? abs - dropped_ : 0, audio_.size()));
    };
    const std::size_t from = index(start_ms);
    const std::size_t to = end_ms ? std::max(from, index(*end_ms)) : audio_.size();
    return std::vector<float>(audio_.begin() + static_cast<std::ptrdiff_t>(from),
                              audio_.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace ql::vad
