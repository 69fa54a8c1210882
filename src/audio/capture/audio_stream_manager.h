#pragma once
// The capture streams of one recording: the microphone and a loopback of an output device.

#include <memory>
#include <optional>

#include "audio/capture/capture_sink.h"
#include "audio/device_type.h"
#include "audio/devices/audio_device.h"
#include "audio/devices/device_lookup.h"
#include "common/result.h"
#include "platform/audio/audio_host.h"

namespace ql::audio {

// A playing stream. Dropping it ends the stream; no callback runs afterwards.
struct ActiveStream {
    std::unique_ptr<platform::audio::AudioStream> stream;
    std::shared_ptr<const AudioDevice> device;
};

// The shared part of a stream's data and error callbacks.
struct CaptureCallbackContext {
    std::shared_ptr<const AudioDevice> device;
    std::shared_ptr<CaptureSink> sink;
    DeviceType device_type = DeviceType::Microphone;
};

// The error callback of every capture stream (capture thread).
void handle_stream_error(const CaptureCallbackContext& context, const std::string& error);

// Built paused. The data callback converts each block to float and hands it to on_block.
Result<std::unique_ptr<platform::audio::AudioStream>> build_input_stream(
    platform::audio::AudioHost& host, const FoundDevice& found, CaptureBlockHandler on_block,
    std::shared_ptr<const CaptureCallbackContext> context);

// Finds the device, configures the sink's processing and builds the stream, not yet playing:
// a device that refuses its stream fails here.
Result<ActiveStream> open_audio_stream(platform::audio::AudioHost& host,
                                       std::shared_ptr<const AudioDevice> device,
                                       std::shared_ptr<CaptureSink> sink, DeviceType type);
// open_audio_stream, then play.
Result<ActiveStream> create_audio_stream(platform::audio::AudioHost& host,
                                         std::shared_ptr<const AudioDevice> device,
                                         std::shared_ptr<CaptureSink> sink, DeviceType type);

// Pause (a failure is only logged), then drop.
void stop_stream(ActiveStream stream);

class AudioStreamManager {
public:
    explicit AudioStreamManager(std::shared_ptr<CaptureSink> sink,
                                std::shared_ptr<platform::audio::AudioHost> host = nullptr);
    ~AudioStreamManager();  // stops the streams as stop_all_streams does
    AudioStreamManager(const AudioStreamManager&) = delete;
    AudioStreamManager& operator=(const AudioStreamManager&) = delete;

    // Microphone first; a failed microphone fails the start at once, a failed system stream
    // is only a warning. Neither stream: "No audio streams could be created".
    Result<void> start_audio_streams(std::shared_ptr<const AudioDevice> microphone,
                                     std::shared_ptr<const AudioDevice> system);
    Result<void> stop_all_streams();

    // One side only, for a rebuild that keeps the other stream running. The new stream is
    // opened before the running one of that side is stopped: when it cannot be opened, the
    // running one goes on untouched. Opening logs and fails as start_audio_streams does for
    // that side (a failed system stream is an error here, its caller decides); stopping an
    // empty slot does nothing.
    Result<void> start_stream(DeviceType type, std::shared_ptr<const AudioDevice> device);
    void stop_stream_of(DeviceType type);
    // The device of the running stream of that side; null when none runs.
    std::shared_ptr<const AudioDevice> stream_device(DeviceType type) const;

    bool has_microphone_stream() const { return microphone_.has_value(); }
    bool has_system_stream() const { return system_.has_value(); }

private:
    std::optional<ActiveStream> microphone_;
    std::optional<ActiveStream> system_;
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<platform::audio::AudioHost> host_;
};

}  // namespace ql::audio
