/*
 * Keeps one recording's flags, timestamps, devices and chunk sender, and derives durations and
 * stop decisions from them. start() stamps the clock, resume() adds each finished pause to a
 * running total, and stop() closes a pause still open before letting go of the sender and devices.
 * Captured blocks enter through the handler that configure_stream() returns, and chunks leave
 * through send_audio_chunk(). report_error() can end the recording on the reporting thread.
 * cleanup() also wipes the timing, so durations have to be read before it.
 */
#include "recording/recording_state.h"

#include "audio_processing/processing_chain.h"
#include "common/log.h"

namespace ql::recording {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::recording_state";

// Destroying the old value under the lock could run a destructor that comes back for the same
// mutex and deadlocks. Passing {} resets the field, because T is then deduced from the field
// alone.
template <class T>
void store(std::mutex& m, T& field, T value) {
    T old;
    {
        std::lock_guard lock(m);
        old = std::exchange(field, std::move(value));
    }
    // The old value (a sender, a callback) is released outside the lock.
}
}  // namespace

std::optional<std::string> name_of(const SharedDevice& device) {
    return device ? std::optional<std::string>(device->name) : std::nullopt;
}

bool is_recoverable(shared::AudioErrorKind kind) {
    using enum shared::AudioErrorKind;
    switch (kind) {
        case DeviceDisconnected:
        case StreamFailed:
        case ProcessingFailed:
        case TranscriptionFailed:
        case BufferOverflow: return true;
        // A kind not listed above counts as non-recoverable, so its first report ends the
        // recording.
        default: return false;
    }
}

std::shared_ptr<RecordingState> RecordingState::create(const runtime::Clock& clock) {
    // The private constructor rules out std::make_shared. Shared ownership from the outset is what
    // lets configure_stream() call shared_from_this().
    return std::shared_ptr<RecordingState>(new RecordingState(clock));
}

double RecordingState::seconds_since(runtime::TimePoint t) const {
    return std::chrono::duration<double>(clock_->now() - t).count();
}

void RecordingState::start() {
    recording_active = true;
    {
        std::lock_guard lock(start_time_.m);
        start_time_.value = clock_->now();
    }
    // Both counts restart here, so errors from an earlier run bring the new one no nearer to its
    // limits.
    total_error_count = 0;
    recoverable_error_count = 0;
}

// Leaves start_time_ in place, so durations can still be read until cleanup() clears it.
void RecordingState::stop() {
    recording_active = false;
    paused = false;
    {
        std::lock_guard lock(pause_start_.m);
        // The exchange empties the field, so repeated stops, as from report_error() followed by
        // cleanup(), count the open pause only once.
        if (auto began = std::exchange(pause_start_.value, std::nullopt)) {
            std::lock_guard total(total_pause_duration_.m);
            total_pause_duration_.value += clock_->now() - *began;
        }
    }
    store(audio_sender_.m, audio_sender_.value, {});
    store(microphone_device_.m, microphone_device_.value, {});
    store(system_audio_device_.m, system_audio_device_.value, {});
    store(disconnected_device_.m, disconnected_device_.value, {});
    log_info(LOG_TARGET, "Recording stopped, device references cleared");
}

Result<void> RecordingState::pause() {
    if (!recording_active) return Error{ErrorKind::InvalidInput, "Cannot pause when not recording"};
    if (paused) return Error{ErrorKind::InvalidInput, "Recording is already paused"};
    // Set before the timestamp, so a reader may briefly see a pause without a start; the duration
    // getters check for that.
    paused = true;
    {
        std::lock_guard lock(pause_start_.m);
        pause_start_.value = clock_->now();
    }
    log_info(LOG_TARGET, "Recording paused");
    return {};
}

Result<void> RecordingState::resume() {
    if (!recording_active) return Error{ErrorKind::InvalidInput, "Cannot resume when not recording"};
    if (!paused) return Error{ErrorKind::InvalidInput, "Recording is not paused"};
    {
        std::lock_guard lock(pause_start_.m);
        if (auto began = std::exchange(pause_start_.value, std::nullopt)) {
            const auto length = clock_->now() - *began;
            {
                std::lock_guard total(total_pause_duration_.m);
                total_pause_duration_.value += length;
            }
            log_info(LOG_TARGET, "Recording resumed after pause of {:.2f}s",
                     std::chrono::duration<double>(length).count());
        }
    }
    // Cleared last: chunks are still dropped while the pause is being added to the total.
    paused = false;
    return {};
}

void RecordingState::report_error(shared::AudioErrorKind kind) {
    // Taking the count from the increment itself gives concurrent reporters distinct numbers.
    const std::uint32_t total = ++total_error_count;
    if (is_recoverable(kind)) {
        const std::uint32_t recoverable = ++recoverable_error_count;
        log_warn(LOG_TARGET, "Recoverable audio error ({}): {}", recoverable, shared::to_string(kind));
        // Nine recoverable errors since start() leave the recording running; the tenth stops it.
        if (recoverable >= MAX_RECOVERABLE_ERRORS) {
            log_error(LOG_TARGET, "Too many recoverable errors ({}), stopping recording", recoverable);
            stop();
        }
    } else {
        log_error(LOG_TARGET, "Non-recoverable audio error: {}", shared::to_string(kind));
        stop();
    }
    {
        std::lock_guard lock(error_callback_.m);
        // Runs after the stop decision above, so when this error ended the recording the callback
        // already finds is_recording() false.
        if (error_callback_.value) error_callback_.value(kind);
    }
    if (total >= MAX_TOTAL_ERRORS) {
        log_error(LOG_TARGET, "Too many total audio errors ({}), stopping recording", total);
        stop();
    }
}

Result<void> RecordingState::send_audio_chunk(audio::AudioChunk chunk) {
    // Reports success, so a pause does not look like a failure to the capture side.
    if (paused) return {};
    // Held across the send, so stop() cannot take the sender away halfway through.
    std::lock_guard lock(audio_sender_.m);
    if (!audio_sender_.value)
        return Error{ErrorKind::InvalidInput, "Audio pipeline not ready - no sender available"};
    // Closed tells a refused send apart from the InvalidInput returned when no sender is
    // installed.
    if (!audio_sender_.value->send(std::move(chunk))) return Error{ErrorKind::Closed, "Failed to send audio chunk"};
    return {};
}

void RecordingState::set_audio_sender(runtime::Sender<audio::AudioChunk> sender) {
    // Wrapped explicitly because T is deduced from both the field and the value, and a bare Sender
    // would not match the optional.
    store(audio_sender_.m, audio_sender_.value, std::optional{std::move(sender)});
}

void RecordingState::set_microphone_device(SharedDevice device) {
    store(microphone_device_.m, microphone_device_.value, std::move(device));
}

void RecordingState::set_system_audio_device(SharedDevice device) {
    store(system_audio_device_.m, system_audio_device_.value, std::move(device));
}

SharedDevice RecordingState::get_microphone_device() const {
    std::lock_guard lock(microphone_device_.m);
    return microphone_device_.value;
}

SharedDevice RecordingState::get_system_audio_device() const {
    std::lock_guard lock(system_audio_device_.m);
    return system_audio_device_.value;
}

void RecordingState::set_followed_device_names(std::optional<std::string> microphone,
                                               std::optional<std::string> system) {
    store(followed_microphone_name_.m, followed_microphone_name_.value, std::move(microphone));
    store(followed_system_name_.m, followed_system_name_.value, std::move(system));
}

// Copies the names under one lock after the other, never both at once, so a pair read during
// set_followed_device_names() can hold one new and one old name.
std::pair<std::optional<std::string>, std::optional<std::string>> RecordingState::get_followed_device_names() const {
    std::optional<std::string> microphone, system;
    {
        std::lock_guard lock(followed_microphone_name_.m);
        microphone = followed_microphone_name_.value;
    }
    {
        std::lock_guard lock(followed_system_name_.m);
        system = followed_system_name_.value;
    }
    return {std::move(microphone), std::move(system)};
}

std::optional<std::pair<SharedDevice, audio::DeviceType>> RecordingState::get_disconnected_device() const {
    std::lock_guard lock(disconnected_device_.m);
    return disconnected_device_.value;
}

void RecordingState::stop_reconnection() {
    is_reconnecting = false;
    store(disconnected_device_.m, disconnected_device_.value, {});
    log_info(LOG_TARGET, "Stopped reconnection attempt");
}

void RecordingState::set_error_callback(ErrorCallback callback) {
    store(error_callback_.m, error_callback_.value, std::move(callback));
}

std::optional<double> RecordingState::get_recording_duration() const {
    std::lock_guard lock(start_time_.m);
    if (!start_time_.value) return std::nullopt;
    return seconds_since(*start_time_.value);
}

// Covers finished pauses only; one still running is reported by get_current_pause_duration().
double RecordingState::get_total_pause_duration() const {
    std::lock_guard lock(total_pause_duration_.m);
    return std::chrono::duration<double>(total_pause_duration_.value).count();
}

std::optional<double> RecordingState::get_current_pause_duration() const {
    if (!paused) return std::nullopt;
    std::lock_guard lock(pause_start_.m);
    if (!pause_start_.value) return std::nullopt;
    return seconds_since(*pause_start_.value);
}

// Subtracts finished and running pauses from the elapsed time. Started at 0 s, paused from 10 to
// 14 s and again at 20 s, a call at 23 s gives 23 - 4 - 3 = 16.
std::optional<double> RecordingState::get_active_recording_duration() const {
    std::lock_guard lock(start_time_.m);
    if (!start_time_.value) return std::nullopt;
    const double elapsed = seconds_since(*start_time_.value);
    // The total's lock is released on return, before pause_start_ is locked below. Holding it
    // longer would reverse the order used by stop() and resume() and could deadlock.
    const double total_paused = get_total_pause_duration();
    double current = 0.0;
    if (paused) {
        std::lock_guard pause(pause_start_.m);
        if (pause_start_.value) current = seconds_since(*pause_start_.value);
    }
    return elapsed - total_paused - current;
}

// stop() goes first because it adds an open pause to the total, which is then zeroed with the
// rest; the other way round would leave that pause behind for the next recording.
void RecordingState::cleanup() {
    stop();
    stop_reconnection();
    // Muted is the initial value, so a reused state starts with the microphone silenced until
    // something unmutes it.
    mic_muted = true;
    mic_disconnected = false;
    system_disconnected = false;
    store(followed_microphone_name_.m, followed_microphone_name_.value, {});
    store(followed_system_name_.m, followed_system_name_.value, {});
    waiting_for_device = false;
    resume_marker = false;
    rebuilding_streams = false;
    store(microphone_device_.m, microphone_device_.value, {});
    store(system_audio_device_.m, system_audio_device_.value, {});
    store(disconnected_device_.m, disconnected_device_.value, {});
    store(audio_sender_.m, audio_sender_.value, {});
    store(error_callback_.m, error_callback_.value, {});
    store(start_time_.m, start_time_.value, {});
    store(pause_start_.m, pause_start_.value, {});
    store(total_pause_duration_.m, total_pause_duration_.value, runtime::Duration::zero());
    total_error_count = 0;
    recoverable_error_count = 0;
}

audio::CaptureBlockHandler RecordingState::configure_stream(SharedDevice device, std::uint32_t sample_rate,
                                                            std::uint16_t channels, audio::DeviceType type) {
    auto context = audio_processing::configure_stream_processing(std::move(device), shared_from_this(), sample_rate,
                                                      channels, type);
    // Capturing context by value keeps it alive for as long as the handler exists.
    return [context](std::span<const float> block) { audio_processing::process_captured_audio(*context, block); };
}

void RecordingState::set_stream_device(audio::DeviceType type, SharedDevice device) {
    if (type == audio::DeviceType::Microphone) set_microphone_device(std::move(device));
    else set_system_audio_device(std::move(device));
}

// Only raises a flag: the recording goes on and no error is counted. Any type other than
// Microphone is taken as the system side.
void RecordingState::mark_stream_failed(audio::DeviceType type) {
    if (type == audio::DeviceType::Microphone) mic_disconnected = true;
    else system_disconnected = true;
}

}  // namespace ql::recording
