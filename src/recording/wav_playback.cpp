/*
 * Plays mono samples on a dedicated thread that owns the output stream from opening to teardown.
 * spawn_wav_playback hands back a handle and a receiver; the thread picks a format, resamples if
 * needed, starts the stream and reports over the channel once, with success or a reason. The audio
 * callback and the thread share the stop flag with the handle, so raising it silences the output
 * at once and ends the thread's wait at its next step.
 */
#include "recording/wav_playback.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio_processing/resampler.h"
#include "common/log.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::audio_test";
constexpr std::chrono::milliseconds WAIT_STEP{50};
constexpr std::chrono::milliseconds TAIL{100};

namespace pa = platform::audio;
using Clock = std::chrono::steady_clock;

// Held by shared_ptr in the data callback, so the samples and the position live as long as the
// callback does.
struct PlaybackShared {
    SharedSamples samples;
    std::atomic<std::size_t> position{0};
    std::shared_ptr<std::atomic<bool>> stop;
    std::uint16_t channels = 1;
};

// The stream's format for the device's reported configurations: 32-bit float at 48 kHz where
// one takes it, else the first float one at its nearest rate, else the first one's channels and
// rate with a float stream the sound server converts. None: the device reports nothing.
std::optional<pa::StreamConfig> playback_stream_config(const std::vector<pa::ConfigRange>& configs) {
    const auto float_at_48k = std::find_if(configs.begin(), configs.end(), [](const pa::ConfigRange& c) {
        return c.format == pa::SampleFormat::F32 && c.min_sample_rate <= PLAYBACK_RATE && c.max_sample_rate >= PLAYBACK_RATE;
    });
    const auto any_float = std::find_if(configs.begin(), configs.end(),
                                        [](const pa::ConfigRange& c) { return c.format == pa::SampleFormat::F32; });
    // With an empty list all three candidates equal end(), which the next line turns into none.
    const auto chosen = float_at_48k != configs.end() ? float_at_48k : any_float != configs.end() ? any_float : configs.begin();
    if (chosen == configs.end()) return std::nullopt;
    // Moves 48 kHz to the nearest supported rate: 8000..44100 gives 44100, 96000..192000 gives
    // 96000. The inner max keeps the bounds ordered, since std::clamp is undefined when the low
    // bound exceeds the high one.
    const auto rate = std::clamp(PLAYBACK_RATE, chosen->min_sample_rate, std::max(chosen->min_sample_rate, chosen->max_sample_rate));
    pa::StreamConfig config{std::max<std::uint16_t>(chosen->channels, 1), rate, pa::SampleFormat::F32, chosen->buffer_size};
    config.fixed_buffer_frames = playback_buffer_frames(chosen->buffer_size);
    return config;
}

void run_wav_playback(SharedSamples samples, std::uint32_t rate, std::shared_ptr<std::atomic<bool>> stop,
                      runtime::Sender<std::optional<std::string>> ready, std::shared_ptr<pa::AudioHost> host) {
    platform_base::threads::ensure_signal_stack();
    // Every early return goes through here, so a waiting caller gets the reason instead of running
    // into its time limit.
    const auto fail = [&ready](std::string why) {
        log_error(LOG_TARGET, "{}", why);
        (void)ready.send(std::move(why));
    };
    auto t = Clock::now();
    auto device = host->default_render_device();
    if (!device || !*device) return fail("No default output device for WAV playback");
    log_info(LOG_TARGET, "🔊 WAV playback: default output device resolved in {}", format_elapsed(Clock::now() - t));

    t = Clock::now();
    auto configs = host->supported_configs(**device, pa::Direction::Output);
    if (!configs) return fail(fmt::format("Failed to enumerate output configs: {}", configs.error().message));
    log_info(LOG_TARGET, "🔊 WAV playback: enumerated configs in {}", format_elapsed(Clock::now() - t));

    t = Clock::now();
    auto chosen = playback_stream_config(*configs);
    if (!chosen) return fail("Default output device reports no playback format");
    auto config = *chosen;
    log_info(LOG_TARGET, "🔊 WAV playback: selected {} ch at {} Hz in {}", config.channels, config.sample_rate,
             format_elapsed(Clock::now() - t));

    // The callback advances one sample per output frame, so any other rate would change speed and
    // pitch.
    if (rate != config.sample_rate) {
        auto resampled = audio_processing::resample_audio(*samples, rate, config.sample_rate);
        if (!resampled) return fail(fmt::format("Failed to resample WAV playback: {}", resampled.error().message));
        samples = std::make_shared<const std::vector<float>>(std::move(*resampled));
    }

    auto shared = std::make_shared<PlaybackShared>();
    shared->samples = samples;
    shared->stop = stop;
    shared->channels = config.channels;

    auto on_data = [shared](std::span<float> buffer) {
        wav_playback_data_callback(buffer, *shared->samples, shared->position, *shared->stop, shared->channels);
    };
    auto on_error = [](const std::string& error) { log_error(LOG_TARGET, "WAV playback stream error: {}", error); };

    t = Clock::now();
    auto stream = host->build_output_stream(**device, config, on_data, on_error);
    // Only a request for a fixed buffer is tried again, this time with the device's default size;
    // a failure without one is final.
    if (!stream && config.fixed_buffer_frames) {
        log_warn(LOG_TARGET, "Low-latency playback config failed ({}), falling back to default buffer size",
                 stream.error().message);
        config.fixed_buffer_frames.reset();
        stream = host->build_output_stream(**device, config, on_data, on_error);
        if (!stream) return fail(fmt::format("Failed to build WAV playback stream: {}", stream.error().message));
    } else if (!stream) {
        return fail(fmt::format("Failed to build WAV playback stream: {}", stream.error().message));
    } else {
        log_info(LOG_TARGET, "✅ WAV playback stream built with low-latency buffer size {} in {}",
                 buffer_size_label(config.fixed_buffer_frames), format_elapsed(Clock::now() - t));
    }

    t = Clock::now();
    if (auto played = (*stream)->play(); !played)
        return fail(fmt::format("Failed to start WAV playback: {}", played.error().message));
    log_info(LOG_TARGET, "🔊 WAV playback stream.play() took {}", format_elapsed(Clock::now() - t));
    (void)ready.send(std::nullopt);

    // Uses the resampled count and the stream's rate: 96000 samples at 48000 Hz last 2 s. The wait
    // below follows this computed time, not the callback's position.
    const auto playing = std::chrono::duration<double>(double(samples->size()) / double(config.sample_rate));
    const auto began = Clock::now();
    while (Clock::now() - began < playing && !stop->load()) std::this_thread::sleep_for(WAIT_STEP);
    // Keeps the stream open a little longer, after an early stop too, so that buffered audio can
    // play out before the stream is destroyed on return.
    std::this_thread::sleep_for(TAIL);
}

}  // namespace

// The old playback must be stopped and joined first, because assigning over a joinable std::thread
// terminates the process. Self-assignment is skipped, as it would stop the playback.
PlaybackHandle& PlaybackHandle::operator=(PlaybackHandle&& o) noexcept {
    if (this != &o) {
        stop();
        join();
        stop_ = std::move(o.stop_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

// Stopping first keeps join from waiting out the whole audio; a thread left joinable here would
// terminate the process.
PlaybackHandle::~PlaybackHandle() {
    stop();
    join();
}

// Can be called again, or on an empty handle. Dropping the flag makes later stop() calls do
// nothing.
void PlaybackHandle::join() {
    if (thread_.joinable()) thread_.join();
    stop_.reset();
}

std::optional<std::uint32_t> playback_buffer_frames(const std::optional<pa::BufferSizeRange>& range) {
    if (!range) return std::nullopt;
    // A minimum of 256 becomes 480, 1024 stays, and 4096 becomes 2048.
    return std::clamp(range->min_frames, PLAYBACK_MIN_FRAMES, PLAYBACK_MAX_FRAMES);
}

std::string buffer_size_label(const std::optional<std::uint32_t>& frames) {
    return frames ? fmt::format("Fixed({})", *frames) : std::string("Default");
}

void wav_playback_data_callback(std::span<float> buffer, const std::vector<float>& samples,
                                std::atomic<std::size_t>& position, const std::atomic<bool>& stop,
                                std::uint16_t channels) {
    // The position stays where it is, and the whole buffer is overwritten so no stale data is
    // heard.
    if (stop.load()) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return;
    }
    // A step of zero would never leave the loop.
    const std::size_t step = std::max<std::uint16_t>(channels, 1);
    std::size_t at = position.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < buffer.size(); i += step) {
        // One mono sample feeds a whole frame: a stereo buffer of 960 floats consumes 480 samples.
        // Past the end the position keeps counting while silence is written.
        const float v = at < samples.size() ? samples[at] : 0.0f;
        for (std::size_t c = i; c < buffer.size() && c < i + step; ++c) buffer[c] = v;
        ++at;
    }
    // Relaxed order is enough, since the position guards no other data.
    position.store(at, std::memory_order_relaxed);
}

std::pair<PlaybackHandle, PlaybackReady> spawn_wav_playback(SharedSamples samples, std::uint32_t sample_rate,
                                                            std::shared_ptr<pa::AudioHost> host) {
    if (!host) host = pa::default_audio_host();
    // Shared between the handle and the thread, so either may outlive the other's use of it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = runtime::make_channel<std::optional<std::string>>();
    std::thread thread;
    try {
        thread = std::thread(run_wav_playback, std::move(samples), sample_rate, stop, std::move(tx), std::move(host));
    } catch (const std::system_error& e) {
        // The sender went with the failed thread's arguments: the receiver sees a closed channel.
        log_error(LOG_TARGET, "Failed to start the WAV playback thread: {}", e.what());
    }
    return {PlaybackHandle(std::move(stop), std::move(thread)), std::move(rx)};
}

PlaybackStart wait_playback_start(PlaybackReady& ready) {
    auto got = ready.receive_for(PLAYBACK_READY_LIMIT);
    // Two layers of optional: the outer one says a message arrived, the inner one carries the
    // failure text, and an empty inner one means the stream plays.
    if (got.has_value()) return {.live = !got->has_value(), .failure = *got};
    // A closed channel: the thread ended without a word (it could not start).
    if (got.closed()) return {.failure = std::string("the playback thread could not start")};
    // The time limit passed without a message: not live, yet no failure, as the thread may still
    // report later.
    return {};
}

std::string format_elapsed(std::chrono::steady_clock::duration d) {
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    if (ms >= 1000.0) return fmt::format("{:.1f}s", ms / 1000.0);
    return fmt::format("{:.1f}ms", ms);
}

}  // namespace ql::recording
