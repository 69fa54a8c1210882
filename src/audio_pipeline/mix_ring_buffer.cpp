#include "audio_pipeline/mix_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/log.h"

namespace ql::audio_pipeline {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";
std::atomic<std::uint64_t> push_calls{0};
}  // namespace

MixRingBuffer::MixRingBuffer(std::uint32_t sample_rate)
    : rate_(sample_rate),
      window_(static_cast<std::size_t>(static_cast<float>(sample_rate) * 600.0f / 1000.0f)),
      limit_(8 * window_) {}

std::size_t MixRingBuffer::grace_of(const Source& s) const {
    // The leading source's queue holds at most the grace and a window: it stays under the limit.
    const std::size_t longest = limit_ - 2 * window_;
    if (!s.delivered) return s.present ? longest : 0;
    return std::clamp(s.largest_lag + s.largest_lag / 2, window_, longest);
}

std::size_t MixRingBuffer::grace(audio::DeviceType type) const {
    return grace_of(type == audio::DeviceType::System ? sys_ : mic_);
}

void MixRingBuffer::set_present(audio::DeviceType type, bool present) {
    (type == audio::DeviceType::System ? sys_ : mic_).present = present;
}

void MixRingBuffer::pad_to(Source& s, std::uint64_t position) {
    const std::uint64_t end = end_of(s);
    if (position <= end) return;
    if (s.pad_end != end || s.pad_end == s.pad_begin) s.pad_begin = end;
    s.pad_end = position;
    s.queue.insert(s.queue.end(), static_cast<std::size_t>(position - end), 0.0f);
}

// Zeros of the last padding that are still buffered go, as many as lie between `start` and
// the source's end: what follows them moves back to where it was captured.
void MixRingBuffer::take_back_padding(Source& s, std::uint64_t start) {
    const std::uint64_t end = end_of(s);
    const std::uint64_t from = std::max(s.pad_begin, out_);
    if (start >= end || s.pad_end <= from || s.pad_end > end) return;
    const std::size_t n = static_cast<std::size_t>(std::min(end - start, s.pad_end - from));
    const auto at = s.queue.begin() + static_cast<std::ptrdiff_t>(s.pad_end - out_);
    s.queue.erase(at - static_cast<std::ptrdiff_t>(n), at);
    if (s.run_begin >= s.pad_end) s.run_begin -= n;
    s.pad_end -= n;
}

void MixRingBuffer::place(Source& s, Source& other, std::size_t count, double handed_over_at, bool new_stream) {
    if (handed_over_at < 0.0) return;
    const auto handed = static_cast<std::int64_t>(std::llround(handed_over_at * rate_));
    // More audio than time has passed (a source that renders ahead, or a server that held
    // blocks back) starts with the recording: nothing delivered is dropped.
    const std::int64_t start = std::max<std::int64_t>(handed - static_cast<std::int64_t>(count), 0);
    latest_ = std::max(latest_, static_cast<std::uint64_t>(std::max<std::int64_t>(handed, 0)));
    if (new_stream || !s.delivered) {
        s.stream_first = handed;
        s.stream_samples = 0;
    }
    s.stream_samples += count;
    const std::int64_t ahead = static_cast<std::int64_t>(s.stream_samples) - (handed - s.stream_first);
    if (ahead > 0) s.largest_lag = std::max(s.largest_lag, static_cast<std::size_t>(ahead));
    const auto begin = static_cast<std::uint64_t>(start);

    // Until the first window is cut, the time line begins with the earliest audio captured, and
    // a source that has delivered nothing holds nothing it captured.
    if (!s.delivered && !cut_) {
        s.queue.clear();
        s.pad_begin = s.pad_end = 0;
        if (!other.delivered) {
            other.queue.clear();
            other.pad_begin = other.pad_end = 0;
            out_ = s.run_begin = begin;
            return;
        }
        if (begin < out_) {
            other.queue.insert(other.queue.begin(), static_cast<std::size_t>(out_ - begin), 0.0f);
            out_ = s.run_begin = begin;
            return;
        }
    }

    const std::uint64_t end = end_of(s);
    const bool tail_padded = s.pad_end == end && s.pad_end > s.pad_begin;
    if (new_stream && !tail_padded) s.pad_begin = s.pad_end = end;  // the last stream's audio stays put
    const bool anew = new_stream || !s.delivered || tail_padded || begin > end + grace_of(s);
    if (begin < end) {
        take_back_padding(s, begin);
        // A burst handed over in pieces shows its start only with its last piece: before the
        // first cut, the time line's start moves back with it.
        const std::uint64_t still = end_of(s) > begin ? end_of(s) - begin : 0;
        if (!cut_ && still > 0 && s.pad_begin == s.pad_end) {
            const auto shift = static_cast<std::size_t>(std::min<std::uint64_t>(still, out_));
            other.queue.insert(other.queue.begin(), shift, 0.0f);
            out_ -= shift;
            s.run_begin = s.run_begin > shift ? s.run_begin - shift : 0;
        }
        if (anew) s.run_begin = end_of(s);
    } else if (anew) {
        pad_to(s, begin);
        s.run_begin = begin;
    }
}

// How far a cut may reach into the source: a stream placed afresh may still move back, with
// the rest of a burst handed over in pieces or a next burst that comes sooner after its
// capture, until its grace and one more burst have passed beyond its start.
std::uint64_t MixRingBuffer::firm_end(const Source& s, std::uint64_t now) const {
    const std::uint64_t end = end_of(s);
    const std::uint64_t hold = std::min(grace_of(s) + s.largest_lag, limit_ - 2 * window_);
    const std::uint64_t settled = now > hold ? now - hold : 0;
    if (settled >= s.run_begin) return end;
    const bool padded_before = s.pad_end > s.pad_begin && s.pad_end == s.run_begin;
    return std::min(end, std::max(padded_before ? s.pad_begin : s.run_begin, settled));
}

void MixRingBuffer::pad_if_missing(Source& s, std::uint64_t now) {
    const std::uint64_t end = end_of(s);
    const std::uint64_t grace = grace_of(s);
    if (now <= grace || end >= now - grace) return;
    pad_to(s, now - grace);
}

// Padding keeps a lagging source within the limit of the leading one, so this holds only
// the memory bound should that ever fail.
void MixRingBuffer::drop_overflow(Source& s, bool system) {
    const std::size_t mixable = std::min(mic_.queue.size(), sys_.queue.size()) / window_ * window_;
    if (s.queue.size() - mixable <= limit_) return;
    const std::size_t excess = s.queue.size() - mixable - limit_;
    if (system)
        log_error(LOG_TARGET, "🔴 SYSTEM AUDIO BUFFER OVERFLOW: {} > {} samples, dropping {} samples - THIS CAUSES DISTORTION!",
                  s.queue.size(), limit_, excess);
    else
        log_warn(LOG_TARGET, "⚠️ Microphone buffer overflow: {} > {} samples, dropping oldest {} samples", s.queue.size(),
                 limit_, excess);
    // The oldest stretch of time goes from both sources, so they stay aligned.
    for (Source* each : {&mic_, &sys_}) {
        const std::size_t n = std::min(excess, each->queue.size());
        each->queue.erase(each->queue.begin(), each->queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    out_ += excess;
}

void MixRingBuffer::push_samples(audio::DeviceType type, std::span<const float> samples, double handed_over_at,
                                 bool new_stream) {
    if (++push_calls % 200 == 0)
        log_debug(LOG_TARGET, "📊 Ring buffer status: mic={} samples, sys={} samples (max={})", mic_.queue.size(),
                  sys_.queue.size(), limit_);
    const bool system = type == audio::DeviceType::System;
    Source& to = system ? sys_ : mic_;
    Source& other = system ? mic_ : sys_;
    if (!samples.empty()) {
        // How far behind the other side its audio was when it arrived: its bursts' length.
        std::uint64_t behind = end_of(to);
        place(to, other, samples.size(), handed_over_at, new_stream);
        if (handed_over_at >= 0.0) behind = end_of(to);
        const std::uint64_t lag = end_of(other) > behind ? end_of(other) - behind : 0;
        to.largest_lag = std::max(to.largest_lag, static_cast<std::size_t>(lag));
        to.delivered = true;
        to.queue.insert(to.queue.end(), samples.begin(), samples.end());
    }
    const std::uint64_t now = std::max({end_of(mic_), end_of(sys_), latest_});
    pad_if_missing(other, now);
    drop_overflow(to, system);
    drop_overflow(other, !system);
}

std::vector<float> MixRingBuffer::take(Source& s, std::size_t count, std::size_t length) {
    count = std::min(count, s.queue.size());
    std::vector<float> out(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(count));
    s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(count));
    out.resize(length, 0.0f);
    return out;
}

std::optional<std::pair<std::vector<float>, std::vector<float>>> MixRingBuffer::mix_sources() {
    // A source without a stream may not have been padded yet (nothing was pushed since).
    const std::uint64_t now = std::max({end_of(mic_), end_of(sys_), latest_});
    pad_if_missing(mic_, now);
    pad_if_missing(sys_, now);
    if (std::min(firm_end(mic_, now), firm_end(sys_, now)) < out_ + window_) return std::nullopt;
    auto m = take(mic_, window_, window_);
    auto s = take(sys_, window_, window_);
    out_ += window_;
    cut_ = true;
    return std::pair{std::move(m), std::move(s)};
}

std::optional<std::pair<std::vector<float>, std::vector<float>>> MixRingBuffer::take_remaining() {
    const std::size_t length = std::min(window_, std::max(mic_.queue.size(), sys_.queue.size()));
    if (length == 0) return std::nullopt;
    auto m = take(mic_, length, length);
    auto s = take(sys_, length, length);
    out_ += length;
    cut_ = true;
    return std::pair{std::move(m), std::move(s)};
}

std::vector<float> mix_window(const std::vector<float>& mic, const std::vector<float>& sys) {
    std::vector<float> mixed(std::min(mic.size(), sys.size()));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        const float v = mic[i] + sys[i];
        mixed[i] = std::fabs(v) > 1.0f ? std::copysign(1.0f, v) : v;
    }
    return mixed;
}

}  // namespace ql::audio_pipeline
