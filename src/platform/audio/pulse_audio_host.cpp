/*
 * Answers device questions by asking the pulse server afresh, and passes stream building on to the
 * stream functions. A query goes through snapshot(), which sends three requests over the shared
 * connection; their callbacks run on the mainloop thread and fill a Snapshot through QueryState
 * while the caller waits. The public methods then pick from that local copy with no lock held.
 * Only the connection is kept between calls, so two calls in a row can see different devices.
 * Building a stream makes no query and relies on the fields of the HostDevice it is given.
 */
#include "platform/audio/pulse_audio_host.h"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include "platform/audio/pulse_mainloop.h"
#include "platform/audio/pulse_stream.h"

namespace ql::platform::audio {

namespace {

// The server converts any format, so a device whose own format we cannot take is offered in
// the nearest one we can.
SampleFormat from_pulse_format(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        // The 24-bit forms widen to I32, because I16 would drop their low 8 bits. Byte order is
        // ignored here: streams ask for little-endian samples and the server converts.
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
        // Takes in 16-bit devices as well as narrower forms such as 8-bit and A-law, so a U8
        // device is offered as I16.
        default: return SampleFormat::I16;
    }
}

StreamConfig to_config(const pa_sample_spec& ss) {
    return StreamConfig{static_cast<std::uint16_t>(ss.channels), ss.rate,
                        from_pulse_format(ss.format), std::nullopt};
}

struct DeviceEntry {
    HostDevice device;
    StreamConfig config;
};

}  // namespace

// The result of one query, owned by the caller that asked for it. QueryState, which is outside the
// class, names this type, so its declaration has to stay public.
struct PulseAudioHost::Snapshot {
    std::vector<DeviceEntry> entries;  // sinks, then sources that are not monitors
    std::string default_sink;
    std::string default_source;

    // Searches sinks and sources alike, so a caller that needs one kind must still check the
    // render or capture flag. The pointer goes into entries and is valid only while the snapshot
    // lives and entries is not changed.
    const DeviceEntry* find(const std::string& id) const {
        for (const auto& e : entries)
            if (e.device.id == id) return &e;
        return nullptr;
    }
};

namespace {

// What the callbacks get as userdata. It lives on the stack of snapshot(), which is sound because
// run() returns only after the request has finished or been cancelled.
struct QueryState {
    PulseMainloop* loop = nullptr;
    PulseAudioHost::Snapshot* snap = nullptr;
    std::vector<DeviceEntry> sources;
};

std::string friendly_name(const char* description, const char* name) {
    if (description && *description) return description;
    return name ? name : "";
}

// A null info means the request failed; the default names then stay empty. The signal is sent
// either way, since the waiter would otherwise sleep until its deadline.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<QueryState*>(userdata);
    if (info) {
        q->snap->default_sink = info->default_sink_name ? info->default_sink_name : "";
        q->snap->default_source = info->default_source_name ? info->default_source_name : "";
    }
    q->loop->signal();
}

// Called once per sink with eol at 0, then once more with a nonzero eol and no entry. Signalling
// on each call is harmless, because run() checks the operation's state again after each wakeup.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<QueryState*>(userdata);
    if (eol == 0 && info) {
        DeviceEntry e;
        e.device.id = info->name ? info->name : "";
        e.device.name = friendly_name(info->description, info->name);
        e.device.render = true;
        e.device.loopback_id = info->monitor_source_name ? info->monitor_source_name : "";
        e.config = to_config(info->sample_spec);
        q->snap->entries.push_back(std::move(e));
    }
    q->loop->signal();
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<QueryState*>(userdata);
    // A monitor source carries the index of its sink here, and a real input carries
    // PA_INVALID_INDEX. Monitors are left out because they are reached through loopback_id of
    // their sink.
    if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
        DeviceEntry e;
        e.device.id = info->name ? info->name : "";
        e.device.name = friendly_name(info->description, info->name);
        e.device.capture = true;
        e.config = to_config(info->sample_spec);
        q->sources.push_back(std::move(e));
    }
    q->loop->signal();
}

}  // namespace

// Both are defined here because the header only forward-declares PulseMainloop, and unique_ptr
// needs the full type to delete it.
PulseAudioHost::PulseAudioHost() = default;
PulseAudioHost::~PulseAudioHost() = default;

// Holds mutex_ for the whole exchange, so a slow server also delays other callers. The reply limit
// applies to each wait, not to the sum: connecting and the three requests each start a new one. If
// the kept connection has died, the first attempt drops it and the second connects again; a
// failure to connect is returned at once.
Result<PulseAudioHost::Snapshot> PulseAudioHost::snapshot() {
    std::lock_guard guard(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection_) {
            auto conn = PulseMainloop::connect("Quorumlane device query");
            if (!conn) return std::move(conn).error();
            connection_ = std::move(*conn);
        }
        Snapshot snap;
        QueryState q{connection_.get(), &snap, {}};
        bool ok;
        {
            PulseMainloop::Lock lock(*connection_);
            pa_context* ctx = connection_->context();
            // The chain stops at the first failure, so timed_out() and last_error() below still
            // describe the request that failed.
            ok = connection_->is_ready() &&
                 connection_->run(pa_context_get_server_info(ctx, on_server_info, &q)) &&
                 connection_->run(pa_context_get_sink_info_list(ctx, on_sink_info, &q)) &&
                 connection_->run(pa_context_get_source_info_list(ctx, on_source_info, &q));
        }
        if (ok) {
            for (auto& s : q.sources) snap.entries.push_back(std::move(s));
            return snap;
        }
        std::string why;
        bool timed_out;
        {
            // Both values must be read before the reset below destroys the connection, and the
            // lock must be released before it, since the destructor takes the lock itself and
            // joins the thread.
            PulseMainloop::Lock lock(*connection_);
            timed_out = connection_->timed_out();
            why = connection_->last_error();
        }
        connection_.reset();
        // A server that does not answer is not asked twice; one that went away or restarted
        // since the last query gets one fresh connection.
        if (timed_out)
            return Error{ErrorKind::Timeout, fmt::format("query the audio server: {}", PulseMainloop::no_answer_text())};
        if (attempt == 1)
            return Error{ErrorKind::Io, fmt::format("query the audio server: {}", why)};
    }
    return Error{ErrorKind::Io, "query the audio server"};
}

Result<std::vector<HostDevice>> PulseAudioHost::devices() {
    auto snap = snapshot();
    if (!snap) return std::move(snap).error();
    std::vector<HostDevice> out;
    // The snapshot is local, so its devices can be moved out; the configs are dropped with it.
    for (auto& e : snap->entries) out.push_back(std::move(e.device));
    return out;
}

// An empty optional inside a successful result means there is no usable default, while an error
// means the server could not be asked.
Result<std::optional<HostDevice>> PulseAudioHost::default_capture_device() {
    auto snap = snapshot();
    if (!snap) return std::move(snap).error();
    const DeviceEntry* e = snap->find(snap->default_source);
    // A monitor set as the default source is not a microphone.
    if (!e || !e->device.capture) return std::optional<HostDevice>{};
    return std::optional<HostDevice>{e->device};
}

Result<std::optional<HostDevice>> PulseAudioHost::default_render_device() {
    auto snap = snapshot();
    if (!snap) return std::move(snap).error();
    const DeviceEntry* e = snap->find(snap->default_sink);
    if (!e || !e->device.render) return std::optional<HostDevice>{};
    return std::optional<HostDevice>{e->device};
}

// Only the id of the given device is used; its abilities are read from the new snapshot. A render
// device is accepted for Input because it can be recorded through its loopback, and it then
// reports the sink's own format.
Result<StreamConfig> PulseAudioHost::default_config(const HostDevice& device, Direction direction) {
    auto snap = snapshot();
    if (!snap) return std::move(snap).error();
    const DeviceEntry* e = snap->find(device.id);
    if (!e) return Error{ErrorKind::NotFound, "The requested device is no longer available"};
    bool usable = direction == Direction::Input ? e->device.capture || e->device.render
                                                : e->device.render;
    if (!usable)
        return Error{ErrorKind::Unsupported,
                     fmt::format("device '{}' does not support the requested direction",
                                 e->device.name)};
    return e->config;
}

Result<std::vector<ConfigRange>> PulseAudioHost::supported_configs(const HostDevice& device,
                                                                    Direction direction) {
    auto snap = snapshot();
    if (!snap) return std::move(snap).error();
    const DeviceEntry* e = snap->find(device.id);
    if (!e) return Error{ErrorKind::NotFound, "The requested device is no longer available"};
    std::vector<ConfigRange> out;
    // Stricter than default_config: a render device asked for Input gives an empty list here, not
    // a config and not an error.
    bool matches = direction == Direction::Input ? e->device.capture : e->device.render;
    if (matches)
        out.push_back(ConfigRange{e->config.channels, e->config.sample_rate, e->config.sample_rate,
                                  e->config.format, std::nullopt});
    return out;
}

Result<std::unique_ptr<AudioStream>> PulseAudioHost::build_input_stream(
    const HostDevice& device, const StreamConfig& config, InputDataCallback on_data,
    StreamErrorCallback on_error) {
    // A device that captures is recorded directly, otherwise its monitor is. A device that has
    // vanished since it was listed is noticed only when the stream is opened.
    const std::string& source = device.capture ? device.id : device.loopback_id;
    if (source.empty())
        return Error{ErrorKind::InvalidInput,
                     fmt::format("device '{}' cannot be recorded", device.name)};
    return open_pulse_input_stream(source, config, std::move(on_data), std::move(on_error));
}

Result<std::unique_ptr<AudioStream>> PulseAudioHost::build_output_stream(
    const HostDevice& device, const StreamConfig& config, OutputDataCallback on_data,
    StreamErrorCallback on_error) {
    if (!device.render)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("device '{}' does not play sound", device.name)};
    return open_pulse_output_stream(device.id, config, std::move(on_data), std::move(on_error));
}

}  // namespace ql::platform::audio
