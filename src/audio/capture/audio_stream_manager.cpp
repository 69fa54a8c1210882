/*
 * Opens, plays, replaces and stops up to two capture streams, one for the microphone and one for
 * system audio. A start looks up the device, lets the sink set up its processing for the stream's
 * format, builds the stream with its two callbacks and then plays it. From there captured blocks
 * pass through block_to_f32 to the handler that the sink returned, while error texts pass through
 * handle_stream_error to the same sink. A stream enters its slot only after play has succeeded.
 * The slots have no lock, so calls on one manager must not overlap.
 */
#include "audio/capture/audio_stream_manager.h"

#include <vector>

#include "audio/capture/backend_config.h"
#include "audio/capture/sample_conversion.h"
#include "audio/capture/stream_error.h"
#include "common/log.h"

namespace ql::audio {

namespace {
constexpr const char* STREAM_TARGET = "app_lib::audio::stream";
constexpr const char* PIPELINE_TARGET = "app_lib::audio::pipeline";

using platform::audio::AudioHost;
using platform::audio::InputBlock;
}  // namespace

void handle_stream_error(const CaptureCallbackContext& context, const std::string& error) {
    // Mixing the device's name with a temporary makes the conditional yield a new string, which
    // the reference keeps alive until the function returns.
    const std::string& name = context.device ? context.device->name : std::string();
    log_error(PIPELINE_TARGET, "Audio stream error for {}: {}", name, error);
    // Without a sink the error text is logged and goes no further.
    if (!context.sink) return;
    context.sink->mark_stream_failed(context.device_type);
    context.sink->report_error(classify_stream_error(error, name));
}

Result<std::unique_ptr<platform::audio::AudioStream>> build_input_stream(
    AudioHost& host, const FoundDevice& found, CaptureBlockHandler on_block,
    std::shared_ptr<const CaptureCallbackContext> context) {
    // Formats that block_to_f32 does not convert are refused before anything is built; their
    // blocks would otherwise reach on_block empty.
    if (auto ok = check_capture_format(found.config.format); !ok) return std::move(ok).error();
    // The scratch buffer belongs to the one capture thread of this stream.
    auto on_data = [on_block = std::move(on_block), scratch = std::vector<float>()](
                       const InputBlock& block) mutable {
        // The samples view either scratch or the block's own memory, so on_block may use them only
        // during the call. Scratch keeps its capacity between blocks and allocates only when a
        // block outgrows it.
        auto samples = block_to_f32(block, scratch);
        // The handler is empty when the stream was opened without a sink, and calling an empty
        // std::function would throw.
        if (on_block) on_block(samples);
    };
    // The callback holds its own share of the context, which keeps the device and the sink alive
    // for as long as an error can arrive.
    auto on_error = [context](const std::string& error) { handle_stream_error(*context, error); };
    return host.build_input_stream(found.device, found.config, std::move(on_data), std::move(on_error));
}

Result<ActiveStream> open_audio_stream(AudioHost& host, std::shared_ptr<const AudioDevice> device,
                                       std::shared_ptr<CaptureSink> sink, DeviceType type) {
    const char* backend = to_string(get_current_backend());
    log_info(STREAM_TARGET, "🎵 Stream: Creating audio stream for device: {} with backend: {}, device_type: {}",
             device->name, backend, to_string(type));
    log_info(STREAM_TARGET, "🎵 Stream: use_core_audio = {}, device_type == System: {}", false,
             type == DeviceType::System);
    log_info(STREAM_TARGET, "Using the audio host for device: {}", device->name);
    log_info(STREAM_TARGET, "Creating capture stream for device: {}", device->name);

    // The lookup and the check for zero channels or rate come before configure_stream, so a device
    // that fails either one leaves the sink untouched.
    auto found = find_windows_device(host, *device);
    if (!found) return std::move(found).error();
    const auto& config = found->config;
    log_info(STREAM_TARGET, "Audio config - Sample rate: {}, Channels: {}, Format: {}", config.sample_rate,
             config.channels, platform::audio::sample_format_name(config.format));
    // A configuration without channels or rate cannot form frames downstream.
    if (config.channels == 0 || config.sample_rate == 0)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("Invalid stream configuration for device {}: {} channels at {} Hz",
                                 device->name, config.channels, config.sample_rate)};

    // The sink is configured before the stream is built because the data callback needs the
    // handler it returns. If the build then fails, configure_stream has already run.
    auto on_block = sink ? sink->configure_stream(device, config.sample_rate, config.channels, type)
                         : CaptureBlockHandler{};
    auto context = std::make_shared<const CaptureCallbackContext>(CaptureCallbackContext{device, sink, type});
    auto stream = build_input_stream(host, *found, std::move(on_block), std::move(context));
    if (!stream) return std::move(stream).error();
    return ActiveStream{std::move(*stream), std::move(device)};
}

Result<ActiveStream> create_audio_stream(AudioHost& host, std::shared_ptr<const AudioDevice> device,
                                         std::shared_ptr<CaptureSink> sink, DeviceType type) {
    // The device pointer is moved away here, so the log line after play reads the name from the
    // opened stream.
    auto opened = open_audio_stream(host, std::move(device), std::move(sink), type);
    if (!opened) return opened;
    // When play fails, the opened stream is destroyed on return and the caller gets only the
    // error.
    if (auto played = opened->stream->play(); !played) return std::move(played).error();
    log_info(STREAM_TARGET, "Audio stream started for device: {}", opened->device->name);
    return opened;
}

// Takes the stream by value, so the caller gives up ownership. The stream is reset before the
// device reference, which ends the callbacks first; an empty stream or device is tolerated.
void stop_stream(ActiveStream stream) {
    const std::string name = stream.device ? stream.device->name : std::string();
    log_info(STREAM_TARGET, "Stopping audio stream for device: {}", name);
    if (stream.stream) {
        if (auto paused = stream.stream->pause(); !paused)
            log_warn(STREAM_TARGET, "Failed to pause stream before drop: {}", paused.error().message);
    }
    log_info(STREAM_TARGET, "Stream paused, now dropping to release callbacks");
    stream.stream.reset();
    stream.device.reset();
    log_info(STREAM_TARGET, "Audio stream stopped and device reference dropped");
}

AudioStreamManager::AudioStreamManager(std::shared_ptr<CaptureSink> sink, std::shared_ptr<AudioHost> host)
    : sink_(std::move(sink)), host_(host ? std::move(host) : platform::audio::default_audio_host()) {}

// Members are destroyed in reverse order, host_ and sink_ before the slots, so the streams are
// stopped here while the manager still holds both.
AudioStreamManager::~AudioStreamManager() { (void)stop_all_streams(); }

// With a working microphone and a failing system device the start succeeds with one stream; with
// no microphone and a failing system device it ends in NotFound. A failing microphone returns
// before the system device is tried.
Result<void> AudioStreamManager::start_audio_streams(std::shared_ptr<const AudioDevice> microphone,
                                                     std::shared_ptr<const AudioDevice> system) {
    const char* backend = to_string(get_current_backend());
    log_info(STREAM_TARGET, "🎙️ Starting audio streams with backend: {}", backend);

    if (microphone) {
        log_info(STREAM_TARGET, "Creating microphone stream for device: {}", microphone->name);
        auto stream = create_audio_stream(*host_, microphone, sink_, DeviceType::Microphone);
        if (!stream) {
            log_error(STREAM_TARGET, "❌ Failed to create microphone stream: {}", stream.error().message);
            return std::move(stream).error();
        }
        // The stream is already playing here, so its first blocks can reach the sink's handler
        // before this call.
        if (sink_) sink_->set_stream_device(DeviceType::Microphone, microphone);
        microphone_ = std::move(*stream);
        log_info(STREAM_TARGET, "✅ Microphone stream created successfully");
    } else {
        log_info(STREAM_TARGET, "ℹ️ No microphone device specified, skipping microphone stream");
    }

    if (system) {
        log_info(STREAM_TARGET, "🔊 Creating system audio stream: {} (backend: {})", system->name, backend);
        auto stream = create_audio_stream(*host_, system, sink_, DeviceType::System);
        if (stream) {
            if (sink_) sink_->set_stream_device(DeviceType::System, system);
            system_ = std::move(*stream);
            log_info(STREAM_TARGET, "✅ System audio stream created with {} backend", backend);
        } else {
            log_warn(STREAM_TARGET, "⚠️ Failed to create system audio stream: {}", stream.error().message);
        }
    } else {
        log_info(STREAM_TARGET, "ℹ️ No system device specified, skipping system audio stream");
    }

    if (!microphone_ && !system_) return Error{ErrorKind::NotFound, "No audio streams could be created"};
    return {};
}

// While the new stream is being opened, the sink's configure_stream runs for it although the old
// stream of that side may still be delivering through its own handler.
Result<void> AudioStreamManager::start_stream(DeviceType type, std::shared_ptr<const AudioDevice> device) {
    if (!device) return Error{ErrorKind::InvalidInput, "no device to open a capture stream on"};
    const bool mic = type == DeviceType::Microphone;
    const char* backend = to_string(get_current_backend());
    if (mic) log_info(STREAM_TARGET, "Creating microphone stream for device: {}", device->name);
    else log_info(STREAM_TARGET, "🔊 Creating system audio stream: {} (backend: {})", device->name, backend);
    // Both sides return the error to the caller; only the log level differs, error for the
    // microphone and warning for system audio.
    auto fail = [mic](Error error) -> Result<void> {
        if (mic) log_error(STREAM_TARGET, "❌ Failed to create microphone stream: {}", error.message);
        else log_warn(STREAM_TARGET, "⚠️ Failed to create system audio stream: {}", error.message);
        return error;
    };
    // A device that refuses its stream does so here, while the running stream still captures.
    auto stream = open_audio_stream(*host_, device, sink_, type);
    if (!stream) return fail(std::move(stream).error());
    // The old stream ends before the new one plays, so no block of this side is delivered twice.
    stop_stream_of(type);
    // The old stream is already stopped at this point, so a failing play leaves the slot empty and
    // stream_device returns null for this side.
    if (auto played = stream->stream->play(); !played) return fail(std::move(played).error());
    log_info(STREAM_TARGET, "Audio stream started for device: {}", device->name);
    if (sink_) sink_->set_stream_device(type, device);
    auto& slot = mic ? microphone_ : system_;
    slot = std::move(*stream);
    if (mic) log_info(STREAM_TARGET, "✅ Microphone stream created successfully");
    else log_info(STREAM_TARGET, "✅ System audio stream created with {} backend", backend);
    return {};
}

void AudioStreamManager::stop_stream_of(DeviceType type) {
    auto& slot = type == DeviceType::Microphone ? microphone_ : system_;
    if (!slot) return;
    // Moving out of an optional leaves it engaged, so the reset is what makes the slot read as
    // empty. It comes before stop_stream, so the slot is already free while the stream pauses and
    // drops.
    auto s = std::move(*slot);
    slot.reset();
    stop_stream(std::move(s));
}

// Returns a share of the device, which stays valid after the stream stops and can be handed back
// to start_stream.
std::shared_ptr<const AudioDevice> AudioStreamManager::stream_device(DeviceType type) const {
    const auto& slot = type == DeviceType::Microphone ? microphone_ : system_;
    return slot ? slot->device : nullptr;
}

// Always succeeds, because stop_stream only logs a failed pause. A second call finds both slots
// empty and does nothing but log.
Result<void> AudioStreamManager::stop_all_streams() {
    log_info(STREAM_TARGET, "Stopping all audio streams");
    if (microphone_) {
        auto s = std::move(*microphone_);
        microphone_.reset();
        stop_stream(std::move(s));
    }
    if (system_) {
        auto s = std::move(*system_);
        system_.reset();
        stop_stream(std::move(s));
    }
    log_info(STREAM_TARGET, "All audio streams stopped successfully");
    return {};
}

}  // namespace ql::audio
