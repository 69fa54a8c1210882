#pragma once
// The audio host: enumeration, default devices, configurations and streams of the machine's
// audio server, behind plain C++ types. The process-wide host talks to PulseAudio (or
// PipeWire's pulse server); tests may install another.

#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "platform/audio/audio_stream.h"
#include "platform/audio/audio_types.h"

namespace ql::platform::audio {

class AudioHost {
public:
    virtual ~AudioHost() = default;

    // Every device in the server's order: render devices, then capture devices. Blocking.
    virtual Result<std::vector<HostDevice>> devices() = 0;
    // No default device is an empty optional, not an error.
    virtual Result<std::optional<HostDevice>> default_capture_device() = 0;
    virtual Result<std::optional<HostDevice>> default_render_device() = 0;

    virtual Result<StreamConfig> default_config(const HostDevice& device, Direction direction) = 0;
    virtual Result<std::vector<ConfigRange>> supported_configs(const HostDevice& device,
                                                               Direction direction) = 0;

    // Built paused; an input stream on a render device records what the device plays.
    virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const HostDevice& device,
                                                                    const StreamConfig& config,
                                                                    InputDataCallback on_data,
                                                                    StreamErrorCallback on_error) = 0;
    // 32-bit float output only.
    virtual Result<std::unique_ptr<AudioStream>> build_output_stream(const HostDevice& device,
                                                                     const StreamConfig& config,
                                                                     OutputDataCallback on_data,
                                                                     StreamErrorCallback on_error) = 0;
};

// The devices of one direction, in the host's order.
Result<std::vector<HostDevice>> capture_devices(AudioHost& host);
Result<std::vector<HostDevice>> render_devices(AudioHost& host);

// The process-wide host (PulseAudio).
std::shared_ptr<AudioHost> default_audio_host();

}  // namespace ql::platform::audio
