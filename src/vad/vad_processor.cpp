/*
 * Turns audio at any non-zero input rate into finished speech segments. process() clamps and
 * resamples the input into buffer_, and run_whole_frames() feeds it frame by frame to run_frame(),
 * which follows the session's events and collects the open speech in current_speech_. Finished
 * segments pass through the speech_segments_ queue, which also holds them over a failed call.
 * Speech that goes on too long is cut by length, after which this class rather than the session
 * owns its audio and times. flush() belongs at the end of the input, as it pads the last frame
 * with zeros and closes open speech.
 */
#include "vad/vad_processor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/log.h"

namespace ql::vad {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::vad";

// Takes counts at 16 kHz, not at the input rate: 480 samples are 30 ms.
double ms_of(std::uint64_t samples) { return static_cast<double>(samples) / 16000.0 * 1000.0; }

// A clamped copy when any sample is NaN or beyond ±1; nothing when the input is fine.
std::optional<std::vector<float>> clamp_copy(std::span<const float> samples) {
    // NaN needs its own test, since comparing it with 1.0f is false and it would pass the range
    // check.
    const bool needs = std::any_of(samples.begin(), samples.end(),
                                   [](float x) { return std::isnan(x) || std::fabs(x) > 1.0f; });
    if (!needs) return std::nullopt;
    std::vector<float> out(samples.begin(), samples.end());
    for (float& x : out) x = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    log_debug(LOG_TARGET, "VAD: clamped out-of-range samples");
    return out;
}

// Guards the cast, because converting a double outside the integer's range is undefined; NaN and
// negative values give 0.
std::size_t saturating_index(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

}  // namespace

// Redemption is raised to at least 500 ms: 200 becomes 500 and 2000 stays. That keeps it above the
// 400 ms of end padding, so the padding's samples are already buffered when the session reports an
// end.
SileroConfig processor_session_config(std::uint32_t redemption_ms, float positive, float negative) {
    return SileroConfig{
        .sample_rate = VAD_MODEL_RATE,
        .positive_speech_threshold = positive,
        .negative_speech_threshold = negative,
        .pre_speech_pad = std::chrono::milliseconds(300),
        .post_speech_pad = std::chrono::milliseconds(400),
        .redemption_time = std::chrono::milliseconds(std::max<std::uint32_t>(redemption_ms, 500)),
        .min_speech_time = std::chrono::milliseconds(250),
    };
}

Result<VadProcessor> VadProcessor::create(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                          float positive, float negative) {
    // Refused before the model is built. The overload below repeats the check because it can be
    // called directly, and convert_to_16k() divides by a ratio made from this rate.
    if (input_rate == 0) return Error{ErrorKind::InvalidInput, "VAD input sample rate must not be 0"};
    log_debug(LOG_TARGET,
              "Creating VAD session with: sample_rate={}Hz, redemption={}ms, min_speech=250ms, input_rate={}Hz",
              VAD_MODEL_RATE, redemption_ms, input_rate);
    auto model = create_silero_model(VAD_MODEL_RATE);
    if (!model) return Error{model.error().kind, fmt::format("Failed to create VAD session: {}", model.error().message)};
    return create(input_rate, redemption_ms, positive, negative, std::move(*model));
}

Result<VadProcessor> VadProcessor::create(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                          float positive, float negative,
                                          std::unique_ptr<SpeechProbabilitySource> source) {
    if (input_rate == 0) return Error{ErrorKind::InvalidInput, "VAD input sample rate must not be 0"};
    auto session = SileroSession::create(processor_session_config(redemption_ms, positive, negative), std::move(source));
    if (!session) return Error{session.error().kind, fmt::format("Failed to create VAD session: {}", session.error().message)};
    log_info(LOG_TARGET, "VAD processor created: input={}Hz, vad={}Hz, chunk_size={} samples", input_rate,
             VAD_MODEL_RATE, VAD_FRAME_SAMPLES);
    return VadProcessor(std::move(*session), input_rate);
}

VadProcessor::VadProcessor(SileroSession session, std::uint32_t input_rate)
    : session_(std::move(session)), input_rate_(input_rate) {
    buffer_.reserve(VAD_FRAME_SAMPLES * 2);
}

std::vector<float> VadProcessor::convert_to_16k(std::span<const float> in, std::uint32_t input_rate) {
    const std::size_t n = in.size();
    // r is the number of input samples per output sample: 480 samples at 48000 Hz give r = 3 and m
    // = 160.
    const double r = static_cast<double>(input_rate) / 16000.0;
    const std::size_t m = saturating_index(std::floor(static_cast<double>(n) / r));
    std::vector<float> smooth(n);
    for (std::size_t j = 0; j < n; ++j) {
        // A centred average over five samples softens fast changes before samples are skipped. At
        // the edges the window shrinks and the divisor with it, so the first sample averages three
        // values when the input has that many.
        const std::size_t lo = j >= 2 ? j - 2 : 0;
        const std::size_t hi = std::min(n - 1, j + 2);
        float sum = 0.0f;
        for (std::size_t k = lo; k <= hi; ++k) sum += in[k];
        smooth[j] = sum / static_cast<float>(hi - lo + 1);
    }
    std::vector<float> out;
    out.reserve(m);
    for (std::size_t k = 0; k < m; ++k) {
        const double p = static_cast<double>(k) * r;
        const std::size_t i = saturating_index(std::floor(p));
        // Interpolates between the two neighbours: at 44100 Hz, k = 1 gives p = 2.75625, so i = 2
        // and f = 0.75625. The last input sample has no right neighbour and is used as it is,
        // which happens when the input rate is below 16000.
        if (i + 1 < n) {
            const float f = static_cast<float>(p - static_cast<double>(i));
            out.push_back(smooth[i] + f * (smooth[i + 1] - smooth[i]));
        } else if (i < n) {
            out.push_back(smooth[i]);
        }
    }
    log_debug(LOG_TARGET, "Resampled from {} samples ({}Hz) to {} samples (16kHz) with anti-aliasing", n,
              input_rate, out.size());
    return out;
}

Result<std::vector<VadSegment>> VadProcessor::process(std::span<const float> samples) {
    if (samples.empty()) return std::vector<VadSegment>{};
    // `input` may point into this copy, so it has to live until the samples are in buffer_.
    const auto clamped = clamp_copy(samples);
    const std::span<const float> input = clamped ? std::span<const float>(*clamped) : samples;
    if (input_rate_ == VAD_MODEL_RATE) {
        buffer_.insert(buffer_.end(), input.begin(), input.end());
    } else {
        const auto converted = convert_to_16k(input, input_rate_);
        buffer_.insert(buffer_.end(), converted.begin(), converted.end());
    }
    return run_whole_frames();
}

Result<std::vector<VadSegment>> VadProcessor::run_whole_frames() {
    std::vector<VadSegment> result;
    std::size_t at = 0;
    // Holds the outcome of the latest frame and starts as success, so `!failed` means that a frame
    // did fail.
    Result<void> failed;
    while (buffer_.size() - at >= VAD_FRAME_SAMPLES) {
        failed = run_frame(std::span<const float>(buffer_.data() + at, VAD_FRAME_SAMPLES));
        // A failed frame stays first in the buffer and runs again at the next call, so the
        // time line and the speech audio never skip it.
        if (!failed) break;
        at += VAD_FRAME_SAMPLES;
        while (!speech_segments_.empty()) {
            result.push_back(std::move(speech_segments_.front()));
            speech_segments_.pop_front();
        }
    }
    // Runs on failure too: the frames that succeeded must go, or the next call would feed them to
    // the session again.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!failed) {
        // Nothing finished in this call is lost: it goes back ahead of anything still queued.
        for (auto it = result.rbegin(); it != result.rend(); ++it) speech_segments_.push_front(std::move(*it));
        return Error{failed.error().kind, fmt::format("VAD processing failed: {}", failed.error().message)};
    }
    return result;
}

Result<void> VadProcessor::run_frame(std::span<const float> frame) {
    auto events = session_.process(frame);
    // If the session kept its copy as well, the retry would append the frame a second time and
    // shift the session's time line against total_samples_.
    if (!events) {
        session_.discard_unprocessed();  // the frame stays in `buffer_` instead
        return std::move(events).error();
    }
    bool frame_taken = false;
    if (!events->empty())
        log_debug(LOG_TARGET, "VAD transitions at sample {}: {} transitions", total_samples_, events->size());
    for (auto& event : *events) {
        if (auto* start = std::get_if<SpeechStart>(&event)) {
            if (!start_logged_) {
                log_debug(LOG_TARGET, "VAD: Speech started at {}ms", start->timestamp_ms);
                start_logged_ = true;
            }
            in_speech_ = true;
            split_ = false;
            speech_start_sample_ = start->timestamp_ms * 16;
            // The speech so far (pre-speech padding and the frames before confirmation, this
            // frame included), so that a piece cut by the split or a flush holds what its
            // start time claims.
            current_speech_ = session_.audio_range(start->timestamp_ms, (total_samples_ + frame.size()) / 16);
            frame_taken = true;
        } else {
            auto& end = std::get<SpeechEnd>(event);
            if (start_logged_) {
                log_debug(LOG_TARGET, "VAD: Speech ended at {}ms (duration: {}ms)", end.end_timestamp_ms,
                          end.end_timestamp_ms - end.start_timestamp_ms);
                start_logged_ = false;
            }
            in_speech_ = false;
            VadSegment segment;
            // After a forced split the session's start time covers audio that is already queued.
            // The rest runs from the last split to the start of this frame, as total_samples_ has
            // not moved yet and current_speech_ does not hold this frame.
            if (split_) {
                split_ = false;
                segment.samples = std::move(current_speech_);
                segment.start_ms = ms_of(speech_start_sample_);
                segment.end_ms = ms_of(total_samples_);
            } else {
                // The session's audio stops at the padded end, while current_speech_ also holds
                // the silence that followed, so the session's samples fit the end time.
                segment.samples = end.samples.empty() ? std::move(current_speech_) : std::move(end.samples);
                segment.start_ms = static_cast<double>(end.start_timestamp_ms);
                segment.end_ms = static_cast<double>(end.end_timestamp_ms);
            }
            // Speech that ends on the frame right after a split has nothing left to queue.
            if (!segment.samples.empty()) {
                log_info(LOG_TARGET, "VAD: Completed speech segment: {:.1f}ms duration, {} samples",
                         segment.end_ms - segment.start_ms, segment.samples.size());
                segment.confidence = CONFIDENCE_MODEL_END;
                queue_segment(std::move(segment));
            }
            current_speech_.clear();
        }
    }
    // On the start frame audio_range() has already copied these samples, and adding them again
    // would double them.
    if (in_speech_ && !frame_taken) current_speech_.insert(current_speech_.end(), frame.begin(), frame.end());
    // Moves on after the events are handled, so they see the frame's start, while the split below
    // sees its end.
    total_samples_ += frame.size();

    // The next piece starts at the sample where this one ends, so the pieces join without gap or
    // overlap. in_speech_ stays true because the session's speech is still open and will send no
    // second start.
    if (in_speech_ && current_speech_.size() >= FORCE_SPLIT_SAMPLES) {
        const double start = ms_of(speech_start_sample_);
        const double end = ms_of(total_samples_);
        log_info(LOG_TARGET, "VAD: Force-splitting continuous speech at {:.1f}ms (segment {:.1f}ms, {} samples)", end,
                 end - start, current_speech_.size());
        queue_segment(VadSegment{std::move(current_speech_), start, end, CONFIDENCE_SPLIT});
        current_speech_ = {};
        current_speech_.reserve(FORCE_SPLIT_SAMPLES);
        speech_start_sample_ = total_samples_;
        split_ = true;
        // From here the pieces come from `current_speech_` alone: the session need not keep
        // the speech, which would otherwise grow for as long as it stays open.
        session_.release_speech_audio();
    }
    return {};
}

void VadProcessor::queue_segment(VadSegment segment) { speech_segments_.push_back(std::move(segment)); }

Result<std::vector<VadSegment>> VadProcessor::flush() {
    log_debug(LOG_TARGET, "VAD flush: in_speech={}, current_speech_len={}, buffer_len={}, speech_segments_queued={}",
              in_speech_, current_speech_.size(), buffer_.size(), speech_segments_.size());
    if (auto ran = run_whole_frames(); !ran) {
        return std::move(ran).error();
    } else {
        // Running a frame empties the queue into the result, so appending here restores the order.
        // If no frame ran, the result is empty and the queue is untouched.
        for (auto& segment : *ran) speech_segments_.push_back(std::move(segment));
    }
    if (!buffer_.empty()) {
        // Fewer samples than one frame are left here, so the copy fits. The zeros count as time:
        // total_samples_ advances by a whole frame, and an end time taken from it can lie past the
        // real input.
        std::vector<float> frame(VAD_FRAME_SAMPLES, 0.0f);
        std::copy(buffer_.begin(), buffer_.end(), frame.begin());
        // On failure buffer_ and the queue stay as they are, so another flush() can try again.
        if (auto ok = run_frame(frame); !ok)
            return Error{ok.error().kind, fmt::format("VAD processing failed: {}", ok.error().message)};
        buffer_.clear();
    }
    // in_speech_ is set by a confirmed start, so a candidate that was still too short at the end
    // of the input yields no segment.
    if (in_speech_ && !current_speech_.empty()) {
        const double start = ms_of(speech_start_sample_);
        const double end = ms_of(total_samples_);
        log_debug(LOG_TARGET, "VAD flush: Force-ending speech - start={}ms, end={}ms, duration={}ms, samples={}",
                  start, end, end - start, current_speech_.size());
        queue_segment(VadSegment{std::move(current_speech_), start, end, CONFIDENCE_SPLIT});
        current_speech_ = {};
        in_speech_ = false;
    }
    std::vector<VadSegment> out(std::make_move_iterator(speech_segments_.begin()),
                                std::make_move_iterator(speech_segments_.end()));
    // Moving the elements out leaves emptied segments in the queue, which a later call would hand
    // out again.
    speech_segments_.clear();
    return out;
}

}  // namespace ql::vad
