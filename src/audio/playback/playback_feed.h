#pragma once
// The data and error callbacks of the voice-model test's playback stream.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ql::audio {

struct PlaybackFeed {
    std::shared_ptr<std::atomic<bool>> stop_flag;          // set by the test's stop and replay
    std::shared_ptr<std::atomic<std::uint64_t>> position;  // frames played; only the callback writes it
    std::shared_ptr<const std::vector<float>> samples;     // mono, 48 kHz
    std::uint16_t channels = 1;
};

// Output thread. The same mono sample on every channel of a frame, silence past the end or
// after a stop. Allocates nothing and takes no lock. A channel count of 0 cannot form frames:
// the buffer is silenced and the position left as it is.
void fill_playback_buffer(const PlaybackFeed& feed, std::span<float> buffer);

// Output thread: logs the error; nothing else.
void log_playback_stream_error(const std::string& error);

}  // namespace ql::audio
