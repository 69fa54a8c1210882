#pragma once
// A scripted audio host for unit tests: devices, defaults and configurations are plain data;
// streams are driven by the test (push_block / raise_error) on the test's thread. Streams may
// be built, played and dropped on other threads (playbacks run on threads of their own), so
// the lists below change only under `mutex`, and the per-stream flags are atomics.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.h"

namespace ql::test {

class FakeAudioHost : public platform::audio::AudioHost {
public:
    struct Device {
        platform::audio::HostDevice device;
        std::optional<platform::audio::StreamConfig> default_input;   // none: the query fails
        std::optional<platform::audio::StreamConfig> default_output;
        std::optional<std::vector<platform::audio::ConfigRange>> input_ranges;   // none: fails
        std::optional<std::vector<platform::audio::ConfigRange>> output_ranges;
    };

    // A capture device with one I16/F32… default configuration and the matching range.
    static Device microphone(const std::string& name, platform::audio::StreamConfig config);
    static Device speaker(const std::string& name, platform::audio::StreamConfig config);

    std::vector<Device> devices_list;
    std::optional<std::string> default_capture;  // device name
    std::optional<std::string> default_render;
    bool enumeration_fails = false;
    std::string build_error;  // non-empty: building a stream fails with it
    std::string play_error;
    std::string pause_error;

    class Stream;
    // Every stream built so far, in order (alive or dropped).
    struct StreamRecord {
        std::string device_name;
        platform::audio::StreamConfig config;
        bool input = true;
        std::atomic<bool> playing{false};
        std::atomic<bool> dropped{false};
        std::atomic<int> pauses{0};
        platform::audio::InputDataCallback on_input;
        platform::audio::OutputDataCallback on_output;
        platform::audio::StreamErrorCallback on_error;
    };
    // Runs inside a stream's pause, before it returns: e.g. blocks the server still delivers.
    std::function<void(StreamRecord&)> on_pause;
    // Read them directly only while no other thread builds or drops streams; else take a copy.
    std::vector<std::shared_ptr<StreamRecord>> streams;
    std::vector<std::string> events;  // "play Mic", "pause Mic", "drop Mic"
    mutable std::mutex mutex;         // guards streams and events
    std::vector<std::shared_ptr<StreamRecord>> streams_snapshot() const {
        std::lock_guard lock(mutex);
        return streams;
    }
    std::vector<std::string> events_snapshot() const {
        std::lock_guard lock(mutex);
        return events;
    }
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    // Calls the stream's data callback with interleaved samples in its format.
    template <class T>
    void push_block(std::size_t stream_index, const std::vector<T>& samples) {
        const auto record = streams_snapshot().at(stream_index);
        auto& s = *record;
        s.on_input(platform::audio::InputBlock{s.config.format, samples.data(), samples.size()});
    }
    void raise_error(std::size_t stream_index, const std::string& error) {
        streams_snapshot().at(stream_index)->on_error(error);
    }

    Result<std::vector<platform::audio::HostDevice>> devices() override;
    Result<std::optional<platform::audio::HostDevice>> default_capture_device() override;
    Result<std::optional<platform::audio::HostDevice>> default_render_device() override;
    Result<platform::audio::StreamConfig> default_config(const platform::audio::HostDevice& device,
                                                         platform::audio::Direction direction) override;
    Result<std::vector<platform::audio::ConfigRange>> supported_configs(
        const platform::audio::HostDevice& device, platform::audio::Direction direction) override;
    Result<std::unique_ptr<platform::audio::AudioStream>> build_input_stream(
        const platform::audio::HostDevice& device, const platform::audio::StreamConfig& config,
        platform::audio::InputDataCallback on_data, platform::audio::StreamErrorCallback on_error) override;
    Result<std::unique_ptr<platform::audio::AudioStream>> build_output_stream(
        const platform::audio::HostDevice& device, const platform::audio::StreamConfig& config,
        platform::audio::OutputDataCallback on_data, platform::audio::StreamErrorCallback on_error) override;

private:
    const Device* find(const platform::audio::HostDevice& d) const;
    Result<std::unique_ptr<platform::audio::AudioStream>> make_stream(std::shared_ptr<StreamRecord> record);
};

}  // namespace ql::test
