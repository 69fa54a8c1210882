/*
 * Fills the output stream's buffers from a mono sample vector, carrying the read position between
 * calls in a shared atomic.
 */
#include "audio/playback/playback_feed.h"

#include <algorithm>

#include "common/log.h"

namespace ql::audio {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::audio_test";
}

void fill_playback_buffer(const PlaybackFeed& feed, std::span<float> buffer) {
    if (feed.stop_flag->load(std::memory_order_relaxed) || feed.channels == 0) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return;
    }
    std::uint64_t p = feed.position->load(std::memory_order_relaxed);
    const auto& samples = *feed.samples;
    for (std::size_t i = 0; i < buffer.size(); i += feed.channels) {
        // Past the end p still advances through the silence, so the stored position can exceed the
        // sample count.
        const float value = p < samples.size() ? samples[p] : 0.0f;
        // Clips a partial last frame: 5 floats at 2 channels end at 2, 4 and 5.
        const std::size_t end = std::min(buffer.size(), i + feed.channels);
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(i), buffer.begin() + static_cast<std::ptrdiff_t>(end),
                  value);
        ++p;
    }
    feed.position->store(p, std::memory_order_relaxed);
}

void log_playback_stream_error(const std::string& error) {
    log_error(LOG_TARGET, "WAV playback stream error: {}", error);
}

}  // namespace ql::audio
