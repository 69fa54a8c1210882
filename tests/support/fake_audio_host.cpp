/*
 * Implements an audio host whose answers come from the test's public fields instead of hardware.
 * Device queries read the scripted list, and building a stream creates a record shared by the
 * host's list and the stream object. Play, pause and destruction update that record and append to
 * the event log, while the test drives the callbacks kept in it. The record therefore outlives its
 * stream and can still be inspected after the drop.
 */
#include "support/fake_audio_host.h"

namespace ql::test {

using namespace platform::audio;

// Holds a plain reference to the host and uses it even in the destructor, so the host must outlive
// every stream it built.
class FakeAudioHost::Stream : public AudioStream {
public:
    Stream(FakeAudioHost& host, std::shared_ptr<StreamRecord> record) : host_(host), record_(std::move(record)) {}
    ~Stream() override {
        record_->dropped = true;
        record_->playing = false;
        host_.note("drop " + record_->device_name);
    }
    Result<void> play() override {
        // The attempt is logged before the scripted error is checked, so a failed play still
        // appears in the events but leaves `playing` unchanged.
        host_.note("play " + record_->device_name);
        if (!host_.play_error.empty()) return Error{ErrorKind::Io, host_.play_error};
        record_->playing = true;
        return {};
    }
    Result<void> pause() override {
        host_.note("pause " + record_->device_name);
        ++record_->pauses;
        // The hook sees the pause already logged and counted but `playing` not yet cleared. No
        // lock is held here, so it may push blocks or add notes itself. It also runs when the
        // pause is scripted to fail.
        if (host_.on_pause) host_.on_pause(*record_);
        if (!host_.pause_error.empty()) return Error{ErrorKind::Io, host_.pause_error};
        record_->playing = false;
        return {};
    }

private:
    FakeAudioHost& host_;
    std::shared_ptr<StreamRecord> record_;
};

FakeAudioHost::Device FakeAudioHost::microphone(const std::string& name, StreamConfig config) {
    Device d;
    d.device = HostDevice{name, name, true, false, ""};
    d.default_input = config;
    // The same rate is given for both bounds, so the range covers just the default configuration's
    // rate.
    d.input_ranges = std::vector<ConfigRange>{
        ConfigRange{config.channels, config.sample_rate, config.sample_rate, config.format, std::nullopt}};
    // An empty list makes the output query succeed with no configurations; leaving it unset would
    // make the query fail.
    d.output_ranges = std::vector<ConfigRange>{};
    return d;
}

FakeAudioHost::Device FakeAudioHost::speaker(const std::string& name, StreamConfig config) {
    Device d;
    d.device = HostDevice{name, name, false, true, name + ".monitor"};
    d.default_output = config;
    d.output_ranges = std::vector<ConfigRange>{
        ConfigRange{config.channels, config.sample_rate, config.sample_rate, config.format, std::nullopt}};
    d.input_ranges = std::vector<ConfigRange>{};
    return d;
}

// Matches by id, the first match winning. The pointer refers into `devices_list` and is valid only
// until that list changes.
const FakeAudioHost::Device* FakeAudioHost::find(const HostDevice& d) const {
    for (const auto& dev : devices_list)
        if (dev.device.id == d.id) return &dev;
    return nullptr;
}

Result<std::vector<HostDevice>> FakeAudioHost::devices() {
    if (enumeration_fails) return Error{ErrorKind::Io, "enumeration failed"};
    std::vector<HostDevice> out;
    for (const auto& d : devices_list) out.push_back(d.device);
    return out;
}

Result<std::optional<HostDevice>> FakeAudioHost::default_capture_device() {
    for (const auto& d : devices_list)
        if (default_capture && d.device.name == *default_capture) return std::optional<HostDevice>{d.device};
    // An unset default, or a name that is not in the list, is a success without a device, not an
    // error. `enumeration_fails` has no effect on this query.
    return std::optional<HostDevice>{};
}

Result<std::optional<HostDevice>> FakeAudioHost::default_render_device() {
    for (const auto& d : devices_list)
        if (default_render && d.device.name == *default_render) return std::optional<HostDevice>{d.device};
    return std::optional<HostDevice>{};
}

Result<StreamConfig> FakeAudioHost::default_config(const HostDevice& device, Direction direction) {
    const Device* d = find(device);
    if (!d) return Error{ErrorKind::NotFound, "The requested device is no longer available"};
    const auto& c = direction == Direction::Input ? d->default_input : d->default_output;
    // A listed device can still lack a default for one direction: a device from microphone() gives
    // this error for output.
    if (!c) return Error{ErrorKind::Unsupported, "no default configuration"};
    return *c;
}

Result<std::vector<ConfigRange>> FakeAudioHost::supported_configs(const HostDevice& device, Direction direction) {
    const Device* d = find(device);
    if (!d) return Error{ErrorKind::NotFound, "The requested device is no longer available"};
    const auto& r = direction == Direction::Input ? d->input_ranges : d->output_ranges;
    if (!r) return Error{ErrorKind::Io, "cannot read the configurations"};
    return *r;
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::make_stream(std::shared_ptr<StreamRecord> record) {
    // A scripted failure returns before the record is listed, so `streams` holds successful builds
    // only and their indexes match the build order.
    if (!build_error.empty()) return Error{ErrorKind::Io, build_error};
    {
        std::lock_guard lock(mutex);
        // The list takes its own share of the record; the remaining one moves into the stream
        // below.
        streams.push_back(record);
    }
    return std::unique_ptr<AudioStream>(std::make_unique<Stream>(*this, std::move(record)));
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::build_input_stream(const HostDevice& device,
                                                                       const StreamConfig& config,
                                                                       InputDataCallback on_data,
                                                                       StreamErrorCallback on_error) {
    // `input` keeps its default of true and `on_output` stays empty, as this stream only receives
    // captured blocks.
    auto r = std::make_shared<StreamRecord>();
    r->device_name = device.name;
    r->config = config;
    r->on_input = std::move(on_data);
    r->on_error = std::move(on_error);
    return make_stream(std::move(r));
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::build_output_stream(const HostDevice& device,
                                                                        const StreamConfig& config,
                                                                        OutputDataCallback on_data,
                                                                        StreamErrorCallback on_error) {
    auto r = std::make_shared<StreamRecord>();
    r->device_name = device.name;
    r->config = config;
    r->input = false;
    r->on_output = std::move(on_data);
    r->on_error = std::move(on_error);
    return make_stream(std::move(r));
}

}  // namespace ql::test
