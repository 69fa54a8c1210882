#pragma once
// The live input meters: while monitoring is on, every 50 ms the level tap is read and
// "audio-levels" is emitted with one entry per monitored device name, and
// "vad-speech-activity" whenever the detector's speech flag changes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_processing/level_tap.h"

namespace ql::audio_processing {

// Sends an event to every page; false when it could not be delivered.
using EventEmitter = std::function<bool(std::string_view event, const nlohmann::ordered_json& payload)>;

inline constexpr std::uint64_t LEVELS_FRESH_MS = 2000;
inline constexpr std::size_t WAVEFORM_POINTS = 300;
inline constexpr std::uint32_t WAVEFORM_MS = 300;

struct LevelMonitorTiming {
    std::chrono::milliseconds tick{50};
    std::chrono::milliseconds restart_pause{100};  // lets a running monitor see the cleared flag
};

// True from the moment a start has launched the monitor until the next stop.
bool level_monitoring_active();

// Ends a running monitor (clear, pause, set) and starts one for the names. Never fails.
void start_level_monitoring(EventEmitter app, std::vector<std::string> device_names);
// Clears the flag; the monitor ends at its next tick. Does not wait.
void stop_level_monitoring();
// Waits for the monitor task to end; call after stop_level_monitoring (exit, tests).
void join_level_monitor();
// Emits "default-device-changed" with the recording's device names, then restarts the monitor
// for them (microphone first); with neither device the monitor is left alone.
void restart_level_monitoring(EventEmitter app, const std::optional<std::string>& microphone,
                              const std::optional<std::string>& system_audio);

// Tests shorten the timing; production keeps the defaults.
void set_level_monitor_timing(LevelMonitorTiming timing);

// The last 300 ms of the tap, reduced to 300 points when longer.
std::vector<float> waveform_points(const TapSamples& tap);

// The "audio-levels" payload for one tick, or nothing when no device is monitored.
std::optional<nlohmann::ordered_json> build_audio_levels(const std::vector<std::string>& device_names,
                                                         const PipelineLevels& levels, const TapSamples& tap,
                                                         std::uint64_t now_ms);

// ["a", "b"]: each name quoted, separated by a comma and a blank.
std::string device_list_debug(const std::vector<std::string>& names);

}  // namespace ql::audio_processing
