/*
 * Finds out whether the microphone can be used by opening and playing a real capture stream on the
 * default input device. The steps run in order, from device through configuration and build to
 * play, and the first failure is logged and ends the probe with false. The captured audio is
 * discarded.
 */
#include "audio/devices/audio_permission.h"

#include <thread>

#include "common/log.h"

namespace ql::audio {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::devices::discovery";
using platform::audio::Direction;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;
}  // namespace

bool trigger_audio_permission(platform::audio::AudioHost& host, std::chrono::milliseconds duration) {
    auto device = host.default_capture_device();
    // Covers both a lookup that failed and one that succeeded without finding a device.
    if (!device || !*device) {
        log_info(LOG_TARGET, "[trigger_audio_permission] No default input device found - permission likely denied");
        return false;
    }
    auto config = host.default_config(**device, Direction::Input);
    if (!config) {
        log_info(LOG_TARGET, "[trigger_audio_permission] Failed to get input config: {} - permission likely denied",
                 config.error().message);
        return false;
    }
    // Keeps the device's own channel count and rate, but asks for F32 whatever format the device
    // reports.
    const StreamConfig probe{config->channels, config->sample_rate, SampleFormat::F32, std::nullopt};
    auto stream = host.build_input_stream(
        **device, probe, [](const platform::audio::InputBlock&) {},
        [](const std::string& error) { log_error(LOG_TARGET, "Error in audio stream: {}", error); });
    if (!stream) {
        log_info(LOG_TARGET, "[trigger_audio_permission] Failed to build input stream: {} - permission likely denied",
                 stream.error().message);
        return false;
    }
    if (auto played = (*stream)->play(); !played) {
        log_info(LOG_TARGET, "[trigger_audio_permission] Failed to play stream: {} - permission likely denied",
                 played.error().message);
        return false;
    }
    // Blocks the calling thread while the stream plays. An error reported meanwhile is only
    // logged; the stream ends when the function returns.
    std::this_thread::sleep_for(duration);
    log_info(LOG_TARGET, "[trigger_audio_permission] Stream played successfully - permission granted");
    return true;
}

bool trigger_audio_permission() { return trigger_audio_permission(*platform::audio::default_audio_host()); }

// Only the success of the enumeration counts, so an empty device list also gives true.
bool check_system_audio_permissions(platform::audio::AudioHost& host) { return host.devices().has_value(); }

}  // namespace ql::audio
