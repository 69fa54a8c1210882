#pragma once
// The audio host on a pulse server. Capture devices are the sources that are not the monitor
// of a sink; render devices are the sinks, and their monitor source is their loopback.
// Queries share one connection; each stream opens a connection of its own.

#include <memory>
#include <mutex>

#include "platform/audio/audio_host.h"

namespace ql::platform::audio {

class PulseMainloop;

class PulseAudioHost : public AudioHost {
public:
    PulseAudioHost();
    ~PulseAudioHost() override;

    Result<std::vector<HostDevice>> devices() override;
    Result<std::optional<HostDevice>> default_capture_device() override;
    Result<std::optional<HostDevice>> default_render_device() override;
    Result<StreamConfig> default_config(const HostDevice& device, Direction direction) override;
    Result<std::vector<ConfigRange>> supported_configs(const HostDevice& device,
                                                       Direction direction) override;
    Result<std::unique_ptr<AudioStream>> build_input_stream(const HostDevice& device,
                                                            const StreamConfig& config,
                                                            InputDataCallback on_data,
                                                            StreamErrorCallback on_error) override;
    Result<std::unique_ptr<AudioStream>> build_output_stream(const HostDevice& device,
                                                             const StreamConfig& config,
                                                             OutputDataCallback on_data,
                                                             StreamErrorCallback on_error) override;

    struct Snapshot;

private:
    // One blocking round trip for the device list, the native formats and the defaults.
    Result<Snapshot> snapshot();

    std::mutex mutex_;  // serialises queries on the shared connection
    std::unique_ptr<PulseMainloop> connection_;
};

}  // namespace ql::platform::audio
