#pragma once
// Plays the voice model test's audio once on the default output device, on a thread of its
// own, with a readiness signal and an early stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/audio/audio_host.h"
#include "runtime/channel.h"

namespace ql::recording {

inline constexpr std::uint32_t PLAYBACK_RATE = 48000;
inline constexpr std::uint32_t PLAYBACK_MIN_FRAMES = 480;
inline constexpr std::uint32_t PLAYBACK_MAX_FRAMES = 2048;
inline constexpr std::chrono::seconds PLAYBACK_READY_LIMIT{5};

using SharedSamples = std::shared_ptr<const std::vector<float>>;
// None once the stream plays; else why it will not.
using PlaybackReady = runtime::Receiver<std::optional<std::string>>;

// What the wait for a playback's start saw.
struct PlaybackStart {
    bool live = false;                   // the stream plays
    std::optional<std::string> failure;  // why it does not; none while it still may (5 s passed)
};

// One playback. join() waits for the thread (raise the stop flag first to end it early);
// dropping or replacing the handle stops the playback and joins its thread.
class PlaybackHandle {
public:
    PlaybackHandle() = default;
    PlaybackHandle(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
        : stop_(std::move(stop)), thread_(std::move(thread)) {}
    PlaybackHandle(PlaybackHandle&&) noexcept = default;
    PlaybackHandle& operator=(PlaybackHandle&& o) noexcept;
    ~PlaybackHandle();

    void stop() const {
        if (stop_) stop_->store(true);
    }
    void join();

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// The fixed buffer for a configuration's reported range: its minimum within 480..2048
// frames; none (the device default) when the range is unknown.
std::optional<std::uint32_t> playback_buffer_frames(const std::optional<platform::audio::BufferSizeRange>& range);
// "Fixed(480)" or "Default", as the build log line writes it.
std::string buffer_size_label(const std::optional<std::uint32_t>& frames);

// Fills one interleaved output buffer from `samples` (mono, every channel alike), silence
// past the end or once `stop` is raised. No allocation, no lock.
void wav_playback_data_callback(std::span<float> buffer, const std::vector<float>& samples,
                                std::atomic<std::size_t>& position, const std::atomic<bool>& stop,
                                std::uint16_t channels);

// Starts the thread at once. The stream runs at 48 kHz where the device takes it, else at the
// device's own rate; the samples are resampled to it on the thread, and a device whose format
// is not 32-bit float gets a float stream that the sound server converts. `host` null: the
// process-wide audio host.
std::pair<PlaybackHandle, PlaybackReady> spawn_wav_playback(SharedSamples samples, std::uint32_t sample_rate,
                                                            std::shared_ptr<platform::audio::AudioHost> host = nullptr);

// Blocks at most 5 s: live once the stream plays, a failure at once when the thread gave up.
PlaybackStart wait_playback_start(PlaybackReady& ready);
inline bool wait_playback_ready(PlaybackReady& ready) { return wait_playback_start(ready).live; }

// "3.4ms" or "1.2s".
std::string format_elapsed(std::chrono::steady_clock::duration d);

}  // namespace ql::recording
