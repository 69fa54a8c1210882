#pragma once
// What a recording's capture streams feed: its processing chain and its recording state.
// The recording implements this; the streams call it from their capture threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "shared/audio_error_kind.h"
#include "audio/device_type.h"
#include "audio/devices/audio_device.h"

namespace ql::audio {

// Runs on the stream's capture thread for every block: interleaved float samples.
using CaptureBlockHandler = std::function<void(std::span<const float> samples)>;

class CaptureSink {
public:
    virtual ~CaptureSink() = default;

    // Once per stream, before it plays: sets up the processing for the stream's format.
    virtual CaptureBlockHandler configure_stream(std::shared_ptr<const AudioDevice> device,
                                                 std::uint32_t sample_rate, std::uint16_t channels,
                                                 DeviceType type) = 0;
    // After a stream of this kind has been created.
    virtual void set_stream_device(DeviceType type, std::shared_ptr<const AudioDevice> device) = 0;
    // From the error callback (capture thread): the stream of this kind reported an error …
    virtual void mark_stream_failed(DeviceType type) = 0;
    // … of this kind. The stream keeps running; the recording decides whether it goes on.
    virtual void report_error(shared::AudioErrorKind kind) = 0;
};

}  // namespace ql::audio
