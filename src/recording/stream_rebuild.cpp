/*
 * Moves a running recording to other devices without ending it. A rebuild looks up the defaults
 * for the sides that follow them and swaps just the sides that differ, while a reconnect finds a
 * device by name and reopens both streams. The static entry points hold RECORDING_MANAGER's lock
 * for the whole operation, and the job wrappers run them on the blocking pool and turn exceptions
 * into errors. A device is stored in the state only once its stream runs.
 */
#include "recording/stream_rebuild.h"

#include <exception>
#include <thread>

#include "dispatch/registry.h"
#include "audio/devices/device_discovery.h"
#include "common/json.h"
#include "common/log.h"
#include "recording/device_choice.h"
#include "recording/recording_manager.h"
#include "runtime/tasks.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_manager";
constexpr const char* COMMAND_TARGET = "app_lib::audio::recording_commands";

using audio::AudioDevice;
using audio::AudioDeviceType;

const char* kind_label(audio::DeviceType type) {
    return type == audio::DeviceType::Microphone ? "Microphone" : "SystemAudio";
}

// An exception_ptr can only be examined by rethrowing it. The pointer must not be null, so call
// this with the exception being handled.
std::string panic_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

// Compares name and direction rather than pointers, because each lookup builds a new device
// object. A matching stream still counts as not running while its side is marked disconnected, so
// a device that returns under its old name is opened again. A null `wanted` gives false.
bool RecordingManager::stream_runs_on(audio::DeviceType type, const SharedDevice& wanted) const {
    const auto running = stream_manager_->stream_device(type);
    if (!running || !wanted || running->name != wanted->name || running->device_type != wanted->device_type)
        return false;
    return type == audio::DeviceType::Microphone ? !state_->mic_disconnected : !state_->system_disconnected;
}

Result<void> RecordingManager::reopen_streams(const SharedDevice& microphone, const SharedDevice& system) {
    // Read before anything is stopped, as the pair to fall back to. The state still names the old
    // devices here, because reconnect_device stores the new one only after this method succeeds.
    const SharedDevice previous_mic = state_->get_microphone_device();
    const SharedDevice previous_system = state_->get_system_audio_device();
    (void)stream_manager_->stop_all_streams();
    std::this_thread::sleep_for(options_.rebuild_pause);
    auto started = stream_manager_->start_audio_streams(microphone, system);
    if (started) return started;
    // A failed reopen must not leave the meeting without any capture.
    (void)stream_manager_->stop_all_streams();
    if (previous_mic || previous_system) {
        if (auto back = stream_manager_->start_audio_streams(previous_mic, previous_system); back) {
            log_warn(LOG_TARGET, "⚠️ Reopened the previous devices after a failed stream start: {}",
                     started.error().message);
            // The first failure is returned although capture goes on with the old pair, so the
            // caller does not record the new device as the one in use.
            return started;
        }
    }
    log_error(LOG_TARGET, "❌ No capture stream could be reopened: {}", started.error().message);
    // Reported only when nothing could be reopened; a fallback that worked is just logged and
    // returned as a failure.
    state_->report_error(shared::AudioErrorKind::StreamFailed);
    return started;
}

// The result has three meanings: false when the side already runs on `wanted`, true when its
// stream was opened or stopped, an error when opening failed. A null `wanted` stops the side and
// counts as a change.
Result<bool> RecordingManager::swap_stream(audio::DeviceType type, const SharedDevice& wanted) {
    if (stream_runs_on(type, wanted)) return false;
    if (!wanted) {
        stream_manager_->stop_stream_of(type);
        return true;
    }
    if (auto opened = stream_manager_->start_stream(type, wanted); !opened) return std::move(opened).error();
    return true;
}

Result<void> RecordingManager::rebuild_with_defaults() {
    log_info(LOG_TARGET, "🔄 Rebuilding audio streams with current default devices");
    SharedDevice microphone;
    SharedDevice system;
    // A side that follows the default stays null when the host has none; a side that does not
    // follow keeps the device stored in the state.
    if (follow_mic_) {
        if (auto found = audio::default_input_device_name(*options_.host))
            microphone = std::make_shared<const AudioDevice>(std::move(*found));
    } else {
        microphone = state_->get_microphone_device();
    }
    if (follow_system_) {
        if (auto found = get_default_output_device(*options_.host))
            system = std::make_shared<const AudioDevice>(std::move(*found));
    } else {
        system = state_->get_system_audio_device();
    }

    // Only a followed microphone leads to waiting. If the microphone is not followed and there is
    // none, the normal path below runs with a null device, and a missing default output also takes
    // that path.
    if (!microphone && follow_mic_) {
        log_warn(LOG_TARGET, "🎤 No default microphone available — entering waiting state");
        stream_manager_->stop_stream_of(audio::DeviceType::Microphone);
        // The other side of the meeting keeps being captured while no microphone exists, by
        // its running stream unless the output device changed too.
        if (auto kept = swap_stream(audio::DeviceType::System, system); !kept)
            log_warn(LOG_TARGET, "⚠️ System audio could not be kept while waiting: {}", kept.error().message);
        else if (system)
            state_->set_system_audio_device(system);
        state_->waiting_for_device = true;
        state_->mic_disconnected = false;
        // Cleared only after swap_stream has read it: cleared earlier, a stream on a lost output
        // would pass as running and not be reopened.
        state_->system_disconnected = false;
        // No microphone is followed now, so any default microphone that appears counts as a
        // change; the system name is that of the stream that runs.
        state_->set_followed_device_names(std::nullopt,
                                          name_of(stream_manager_->stream_device(audio::DeviceType::System)));
        log_info(LOG_TARGET, "✅ Entered waiting state (no default microphone)");
        // Waiting counts as a successful rebuild. The error counters and the saver's device
        // metadata are left as they were.
        return {};
    }

    state_->waiting_for_device = false;
    // Side by side: a target that cannot be opened leaves its side capturing as it was, and
    // the other side is not touched unless its own device changed.
    const auto [followed_mic, followed_system] = state_->get_followed_device_names();
    // Example: the microphone changes from A to B while the output stays C. mic_swap holds true
    // once B is open, system_swap holds false because C already runs, and the system side has no
    // gap.
    const auto mic_swap = swap_stream(audio::DeviceType::Microphone, microphone);
    const auto system_swap = swap_stream(audio::DeviceType::System, system);
    // Tests whether the result holds a value, not the bool inside it, so a side that needed no
    // change passes too. The disconnected mark is cleared after the swap because stream_runs_on
    // reads it.
    if (mic_swap) {
        if (microphone) state_->set_microphone_device(microphone);
        state_->mic_disconnected = false;
    }
    if (system_swap) {
        if (system) state_->set_system_audio_device(system);
        state_->system_disconnected = false;
    }
    // A side that failed keeps its followed name, so the follower still sees the difference.
    state_->set_followed_device_names(mic_swap ? name_of(microphone) : followed_mic,
                                      system_swap ? name_of(system) : followed_system);
    if (!mic_swap || !system_swap) {
        // The inner bools tell whether a side really changed. If the microphone moved to B and the
        // output failed, the metadata is rewritten from the state, which names B and the earlier
        // output; if nothing moved, it is left alone.
        if ((mic_swap && *mic_swap) || (system_swap && *system_swap))
            recording_saver_->update_device_metadata(name_of(state_->get_microphone_device()),
                                                     name_of(state_->get_system_audio_device()));
        log_warn(LOG_TARGET, "⚠️ Kept the running capture: the new {} stream could not be opened",
                 !mic_swap ? "microphone" : "system audio");
        // When both sides failed, the microphone's error is the one returned, matching the log
        // line above.
        return !mic_swap ? mic_swap.error() : system_swap.error();
    }

    // Both counters: otherwise later device changes add up to the total-error rule.
    state_->recoverable_error_count = 0;
    state_->total_error_count = 0;
    // Uses the devices just chosen rather than those in the state, because the state keeps its
    // last device when a side is now null.
    recording_saver_->update_device_metadata(name_of(microphone), name_of(system));
    log_info(LOG_TARGET, "✅ Audio streams rebuilt with microphone={}, system={}", json::debug_optional(name_of(microphone)),
             json::debug_optional(name_of(system)));
    return {};
}

// False means the device is not listed yet and a later try may succeed; an error means it was
// found but its stream could not be opened.
Result<bool> RecordingManager::reconnect_device(const std::string& name, audio::DeviceType type) {
    log_info(LOG_TARGET, "🔄 Attempting to reconnect device: {} ({})", name, kind_label(type));
    const AudioDeviceType wanted =
        type == audio::DeviceType::Microphone ? AudioDeviceType::Input : AudioDeviceType::Output;
    SharedDevice found;
    for (auto& d : audio::list_audio_devices(*options_.host))
        if (d.name == name && d.device_type == wanted) {
            found = std::make_shared<const AudioDevice>(std::move(d));
            break;
        }
    if (!found) {
        log_warn(LOG_TARGET, "❌ Device '{}' not yet available", name);
        return false;
    }
    log_info(LOG_TARGET, "✅ Device '{}' found, recreating stream...", name);
    const bool mic = type == audio::DeviceType::Microphone;
    const SharedDevice kept = mic ? state_->get_system_audio_device() : state_->get_microphone_device();
    // Both streams are closed and reopened, so the side that is kept has a short gap too. It
    // restarts on the device stored in the state, which may be null.
    if (auto opened = mic ? reopen_streams(found, kept) : reopen_streams(kept, found); !opened)
        return std::move(opened).error();
    if (mic) {
        state_->set_microphone_device(found);
        log_info(LOG_TARGET, "✅ Microphone reconnected successfully");
    } else {
        state_->set_system_audio_device(found);
        log_info(LOG_TARGET, "✅ System audio reconnected successfully");
    }
    return true;
}

Result<void> RecordingManager::rebuild_streams_with_defaults() {
    // Held through the whole rebuild, so another thread's state query waits until the streams are
    // settled.
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, "Recording manager not available"};
    return RECORDING_MANAGER.manager->rebuild_with_defaults();
}

Result<bool> RecordingManager::attempt_device_reconnect(const std::string& name, audio::DeviceType type) {
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, "Recording not active"};
    return RECORDING_MANAGER.manager->reconnect_device(name, type);
}

Result<void> rebuild_streams_in_blocking_job() {
    auto job = runtime::spawn_blocking_with_result([] { return RecordingManager::rebuild_streams_with_defaults(); });
    try {
        // get() blocks until the job ends and rethrows what it threw; the catch turns that into an
        // Error, so callers have one kind of failure to handle.
        auto done = job.get();
        if (!done) return Error{done.error().kind, done.error().message};
        return {};
    } catch (...) {
        return Error{ErrorKind::Internal, fmt::format("Rebuild task panicked: {}", panic_text(std::current_exception()))};
    }
}

Result<bool> attempt_device_reconnect_command(const std::string& device_name, const std::string& device_type) {
    audio::DeviceType type;
    // The match is exact, including case, and these are the words kind_label writes to the log.
    if (device_type == "SystemAudio") type = audio::DeviceType::System;
    else if (device_type == "Microphone") type = audio::DeviceType::Microphone;
    else return Error{ErrorKind::InvalidInput, fmt::format("Invalid device type: {}", device_type)};
    {
        // Answers a missing recording without starting a job. The lock is released before the job,
        // which takes it on another thread: held across get(), it would leave both waiting for
        // each other. The recording can end in between, so attempt_device_reconnect checks again.
        std::lock_guard lock(RECORDING_MANAGER.lock);
        if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, "Recording not active"};
    }
    auto job = runtime::spawn_blocking_with_result(
        [device_name, type] { return RecordingManager::attempt_device_reconnect(device_name, type); });
    Result<bool> done = false;
    try {
        done = job.get();
    } catch (...) {
        return Error{ErrorKind::Internal, fmt::format("Task join error: {}", panic_text(std::current_exception()))};
    }
    if (!done) {
        log_error(COMMAND_TARGET, "Manual reconnection error: {}", done.error().message);
        return done;
    }
    // An absent device is an ordinary answer of false, logged as a warning, whereas a stream that
    // failed to open was returned as an error above.
    if (*done) log_info(COMMAND_TARGET, "✅ Manual reconnection successful");
    else log_warn(COMMAND_TARGET, "❌ Manual reconnection failed - device not available");
    return done;
}

void register_device_reconnect_command(dispatch::Registry& r) {
    r.bind("attempt_device_reconnect", &attempt_device_reconnect_command);
}

}  // namespace ql::recording
