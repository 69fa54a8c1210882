#pragma once
// The two sources of a recording, buffered apart and cut into windows of 600 ms that are
// aligned on one time line.
//
// The microphone and the loopback are clocked independently, and some devices deliver their
// audio in bursts of seconds. Each source's position on the time line is what it delivered
// plus the silence put in for it; the source that is furthest along tells how much time has
// passed. A lagging source is waited for as long as its own bursts can take (a grace learnt
// from how far behind the other side it has fallen before it delivered, first a long one
// for a source that has delivered nothing yet); only beyond that grace is it padded with
// zeros, and only up to the time that passed less the grace. So a late burst lands where it belongs and is mixed with the other
// side rather than appended after it, and the mixed audio lasts as long as the time that
// passed. A source without a stream is padded at once.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/device_type.h"

namespace ql::audio_pipeline {

class MixRingBuffer {
public:
    explicit MixRingBuffer(std::uint32_t sample_rate);

    std::size_t window() const { return window_; }  // samples in 600 ms
    std::size_t limit() const { return limit_; }    // 8 windows
    std::size_t mic_len() const { return mic_.queue.size(); }
    std::size_t sys_len() const { return sys_.queue.size(); }
    // How long a source may lag before it is padded, in samples.
    std::size_t grace(audio::DeviceType type) const;

    // A source with no stream is never waited for.
    void set_present(audio::DeviceType type, bool present);

    // Appends to the source's queue; beyond the limit the oldest samples are dropped (logged).
    void push_samples(audio::DeviceType type, std::span<const float> samples);

    // The next aligned (microphone, system) window pair, each exactly window() samples, or
    // nothing while a window cannot be cut yet.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> mix_sources();

    // At the end of the input: what is left, as pairs of equal length (at most a window, the
    // shorter source zero-padded); nothing once both queues are empty.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> take_remaining();

private:
    // Both queues begin at out_ on the time line.
    struct Source {
        std::deque<float> queue;
        std::size_t largest_lag = 0;  // behind the other side when it delivered, at most
        bool delivered = false;
        bool present = true;
    };
    std::size_t grace_of(const Source& s) const;
    void pad_if_missing(Source& s, std::uint64_t now);
    void drop_overflow(Source& s, bool system);
    std::vector<float> take(Source& s, std::size_t count, std::size_t length);

    std::size_t window_;
    std::size_t limit_;
    std::uint64_t out_ = 0;  // time line position of both queues' first sample
    Source mic_;
    Source sys_;
};

// mixed[i] = mic[i] + sys[i], magnitudes above 1 clipped to ±1 (NaN stays).
std::vector<float> mix_window(const std::vector<float>& mic, const std::vector<float>& sys);

}  // namespace ql::audio_pipeline
