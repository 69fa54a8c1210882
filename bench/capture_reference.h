#pragma once
// What the recording benches on the tests' private PulseAudio daemon share: its microphone and
// speaker, the reference figure of opening their two capture streams alone, and the median of
// the rounds.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "audio/capture/audio_stream_manager.h"
#include "audio/devices/audio_device.h"
#include "recording/recording_state.h"

namespace ql::bench {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The daemon's default microphone and the monitor of its speaker.
struct CaptureDevices {
    std::shared_ptr<const audio::AudioDevice> microphone = std::make_shared<const audio::AudioDevice>(
        audio::AudioDevice{"Microphone_Test", audio::AudioDeviceType::Input});
    std::shared_ptr<const audio::AudioDevice> speaker = std::make_shared<const audio::AudioDevice>(
        audio::AudioDevice{"Speakers_Test", audio::AudioDeviceType::Output});
};

// Milliseconds to open both capture streams on a fresh recording state, without anything a
// recording adds; nothing when they cannot be opened.
inline std::optional<double> open_streams_ms(const CaptureDevices& devices) {
    auto state = recording::RecordingState::create();
    audio::AudioStreamManager streams(state);
    const auto t = Clock::now();
    if (!streams.start_audio_streams(devices.microphone, devices.speaker)) return std::nullopt;
    const double ms = ms_since(t);
    (void)streams.stop_all_streams();
    return ms;
}

}  // namespace ql::bench
