#pragma once
// The two sources of a recording, buffered apart and cut into aligned windows of 600 ms.
//
// The microphone and the loopback are clocked independently, so at any cut one of them is a
// little behind. A lagging source is waited for while it is still delivering; it is padded
// with zeros only when it has no stream or has been silent for more than a window (loopback
// capture delivers nothing while nothing plays), or when the leading source is two windows
// ahead, so that the queues never overflow.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/device_type.h"

namespace ql::audio {

class MixRingBuffer {
public:
    explicit MixRingBuffer(std::uint32_t sample_rate);

    std::size_t window() const { return window_; }  // samples in 600 ms
    std::size_t limit() const { return limit_; }    // 8 windows
    std::size_t mic_len() const { return mic_.queue.size(); }
    std::size_t sys_len() const { return sys_.queue.size(); }

    // Appends to the source's queue; beyond the limit the oldest samples are dropped (logged).
    void push_samples(DeviceType type, std::span<const float> samples);

    // The next aligned (microphone, system) window pair, each exactly window() samples, or
    // nothing while a window cannot be cut yet.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> mix_sources();

    // At the end of the input: what is left, as pairs of equal length (at most a window, the
    // shorter source zero-padded); nothing once both queues are empty.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> take_remaining();

private:
    struct Source {
        std::deque<float> queue;
        std::uint64_t others_since_push = 0;  // samples the other source delivered since this one's last
    };
    std::vector<float> take(Source& s, std::size_t count, std::size_t length);
    bool may_pad(const Source& lagging, const Source& leading) const;

    std::size_t window_;
    std::size_t limit_;
    Source mic_;
    Source sys_;
};

// mixed[i] = mic[i] + sys[i], magnitudes above 1 clipped to ±1 (NaN stays).
std::vector<float> mix_window(const std::vector<float>& mic, const std::vector<float>& sys);

}  // namespace ql::audio
