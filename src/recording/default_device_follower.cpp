/*
 * Polls the default microphone and output and rebuilds the recording's streams when the devices in
 * use no longer match them. Each pass of the loop gathers a snapshot from the shared recording
 * state and the audio host, a pure decision step compares it with what earlier passes remembered,
 * and the loop carries out the resulting action. A failed rebuild is fed back into that memory,
 * which then holds back further attempts at the same devices. Starting and stopping go through one
 * global slot holding a wake-up signal and the task; the signal ends the loop at its next wait, so
 * a rebuild already under way is finished first.
 */
#include "recording/default_device_follower.h"

#include <algorithm>

#include <fmt/format.h>

#include "dispatch/app_handle.h"
#include "audio/devices/device_discovery.h"
#include "audio_processing/level_monitor.h"
#include "common/log.h"
#include "platform/audio/audio_host.h"
#include "recording/device_choice.h"
#include "recording/recording_state.h"
#include "recording/stream_rebuild.h"
#include "runtime/job_registry.h"
#include "shared/emitters.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

// Step of one source: whether a difference has now lasted long enough.
bool confirm(const OptName& followed, const OptName& current, const OptName& candidate,
             std::optional<runtime::TimePoint>& since, runtime::TimePoint now, std::chrono::milliseconds after) {
    // Agreement drops any running measurement, so a default that flips away and back has to last
    // the full time again.
    if (followed == current) {
        since.reset();
        return false;
    }
    // With checks at 0, 1 and 2 s and a limit of 2000 ms, the first sets the start, the second
    // sees 1000 ms and gives false, the third sees 2000 ms and gives true. The start is kept after
    // that, so an unresolved difference is confirmed again at each later check.
    if (current == candidate && since)
        return now - *since >= after;
    // A third device seen midway restarts the measurement; only one unchanged value may use up the
    // time.
    if (current != candidate) since = now;
    return false;
}

}  // namespace

FollowerSlot DEVICE_FOLLOWER_STOP;

bool follower_skips_check(bool recording_active, bool rebuilding, bool paused, bool resume_marker) {
    // A paused recording passes only with the resume marker set.
    return !recording_active || rebuilding || (paused && !resume_marker);
}

FollowerDecision decide_follower_step(FollowerMemory& m, const FollowerCheck& c,
                                      std::chrono::milliseconds confirm_after) {
    FollowerDecision d;
    d.pending = c.pending;
    // A lost stream needs no difference in names and no confirmation: the same default may have to
    // be opened again. Devices the user fixed are not forced.
    d.mic_force = c.follow_mic && c.mic_disconnected;
    d.sys_force = c.follow_system && c.system_disconnected;
    // Time is not measured during a pause; a difference found then acts through the pending resume
    // instead.
    if (!c.paused) {
        d.mic_changed = confirm(c.followed_mic, c.current_mic, m.candidate_mic, m.mic_since, c.now, confirm_after);
        d.sys_changed =
            confirm(c.followed_system, c.current_system, m.candidate_system, m.system_since, c.now, confirm_after);
    }
    // Must follow the confirm calls, which compare against the previous check's values.
    m.candidate_mic = c.current_mic;
    m.candidate_system = c.current_system;
    const bool different = c.followed_mic != c.current_mic || c.followed_system != c.current_system;
    if (!different && !d.mic_force && !d.sys_force) {
        // Back on the devices in use: a later move to the failed target is a new change.
        m.failed_target.reset();
        m.retry_at.reset();
        m.retry_delay = std::chrono::milliseconds{0};
    }
    // A difference that is merely seen, neither confirmed nor following a resume, ends here with
    // no action.
    if (!(d.mic_force || d.sys_force || d.mic_changed || d.sys_changed || (different && d.pending))) return d;
    // Waiting is entered once; while it lasts, a missing microphone leads to None below and its
    // return to RebuildAfterReturn.
    if (!c.current_mic && c.follow_mic && !c.waiting_for_device) {
        d.action = FollowerAction::EnterWaiting;
    } else if (c.waiting_for_device) {
        d.action = c.current_mic ? FollowerAction::RebuildAfterReturn : FollowerAction::None;
    } else {
        d.action = FollowerAction::Rebuild;
    }
    // The back-off covers forced rebuilds too, but only for the same pair of devices. A new
    // default on either side makes another target and goes through at once.
    if (d.action == FollowerAction::Rebuild && m.failed_target == FollowerTarget{c.current_mic, c.current_system} &&
        m.retry_at && c.now < *m.retry_at) {
        d.action = FollowerAction::None;
        d.held_back = true;
    }
    return d;
}

bool note_rebuild_outcome(FollowerMemory& m, const FollowerTarget& target, bool succeeded, runtime::TimePoint now,
                          std::chrono::milliseconds first, std::chrono::milliseconds max) {
    if (succeeded) {
        m.failed_target.reset();
        m.retry_at.reset();
        m.retry_delay = std::chrono::milliseconds{0};
        return false;
    }
    // Read before the target is overwritten below. Only the latest failure is remembered, so
    // failures of A, then B, then A again count as three first failures.
    const bool again = m.failed_target == target;
    // With 30 s first and 300 s at most, repeated failures wait 30, 60, 120, 240 and then 300 s,
    // since 480 is capped.
    m.retry_delay = again ? std::min(m.retry_delay * 2, max) : first;
    m.failed_target = target;
    m.retry_at = now + m.retry_delay;
    return !again;
}

std::string change_detected_line(const FollowerDecision& d) {
    return fmt::format(
        "🎧 Default device change detected (mic_force={}, sys_force={}, mic_changed={}, sys_changed={}, pending={}) — "
        "rebuilding",
        d.mic_force, d.sys_force, d.mic_changed, d.sys_changed, d.pending);
}

void FollowerStop::notify() {
    {
        std::lock_guard lock(m_);
        // Set under the lock, so a waiter that has just tested the flag and is about to sleep
        // cannot miss the wake-up.
        woken_ = true;
    }
    cv_.notify_one();
}

bool FollowerStop::wait_for(std::chrono::milliseconds limit, const runtime::Clock& clock) {
    std::unique_lock lock(m_);
    const bool woken = clock.wait_until(lock, cv_, clock.now() + limit, [&] { return woken_; });
    // Using up the flag makes one notify end one wait; several notifies before a wait count as
    // one.
    if (woken) woken_ = false;
    return woken;
}

FollowerServices default_follower_services() {
    FollowerServices s;
    s.rebuild = [] { return rebuild_streams_in_blocking_job(); };
    s.restart_level_monitoring = [](dispatch::AppHandle& app, const RecordingState& state) {
        // The callback keeps a bare pointer, so the event bus must outlive the level monitoring
        // that calls it.
        runtime::EventBus* bus = &app.events();
        audio_processing::restart_level_monitoring(
            [bus](std::string_view event, const nlohmann::ordered_json& payload) {
                bus->emit(event, payload);
                return true;
            },
            name_of(state.get_microphone_device()), name_of(state.get_system_audio_device()));
    };
    return s;
}

void follow_default_devices(dispatch::AppHandle& app, std::shared_ptr<RecordingState> state,
                            std::shared_ptr<FollowerStop> stop, bool follow_mic, bool follow_system,
                            const FollowerServices& services) {
    log_info(LOG_TARGET, "🎧 Default-device follower started (follow_mic={}, follow_system={})", follow_mic,
             follow_system);
    const runtime::Clock& clock = *services.clock;
    // The same host the recording's streams use.
    const auto host = services.host ? services.host : platform::audio::default_audio_host();
    // A failed query looks like a missing microphone. Unless a lost stream or a resume is also
    // seen, it must persist for the confirm time before the recording goes into waiting.
    const auto default_microphone = services.default_microphone ? services.default_microphone : [host]() -> OptName {
        auto found = audio::default_input_device_name(*host);
        return found ? OptName(found->name) : std::nullopt;
    };
    const auto default_output = services.default_output ? services.default_output : [host]() -> OptName {
        auto found = get_default_output_device(*host);
        return found ? OptName(found->name) : std::nullopt;
    };
    FollowerMemory memory;
    // Only raises the flag. Each branch below lowers it on every path, or all later checks would
    // be skipped.
    auto rebuild = [&]() -> Result<void> {
        state->rebuilding_streams = true;
        auto done = services.rebuild();
        return done;
    };
    while (!stop->wait_for(services.check_interval, clock)) {
        const bool paused = state->paused.load();
        // A skipped check leaves the memory and the resume marker untouched, so a resume during a
        // rebuild is still seen afterwards.
        if (follower_skips_check(state->recording_active.load(), state->rebuilding_streams.load(), paused,
                                 state->resume_marker.load()))
            continue;
        FollowerCheck check;
        check.follow_mic = follow_mic;
        check.follow_system = follow_system;
        check.paused = paused;
        // Taken and cleared in one atomic step: each resume skips the confirmation for a single
        // check.
        check.pending = state->resume_marker.exchange(false);
        std::tie(check.followed_mic, check.followed_system) = state->get_followed_device_names();
        // A side that is not followed reports its own device as current and so can never differ.
        check.current_mic = follow_mic ? default_microphone() : check.followed_mic;
        check.current_system = follow_system ? default_output() : check.followed_system;
        check.mic_disconnected = state->mic_disconnected.load();
        check.system_disconnected = state->system_disconnected.load();
        check.waiting_for_device = state->waiting_for_device.load();
        check.now = clock.now();
        const FollowerDecision d = decide_follower_step(memory, check, services.confirm_after);

        switch (d.action) {
            case FollowerAction::None:
                break;
            case FollowerAction::EnterWaiting: {
                log_warn(LOG_TARGET, "🎤 Default microphone disappeared — entering waiting state");
                auto done = rebuild();
                state->rebuilding_streams = false;
                // The page hears of the waiting only if the rebuild succeeded.
                if (done) {
                    nlohmann::ordered_json payload;
                    payload["microphone"] = nullptr;
                    payload["system_audio"] = check.current_system ? nlohmann::ordered_json(*check.current_system)
                                                                   : nlohmann::ordered_json(nullptr);
                    app.events().emit("waiting-for-audio-device", payload);
                }
                break;
            }
            case FollowerAction::RebuildAfterReturn:
                log_info(LOG_TARGET, "🎤 Default microphone returned — rebuilding streams");
                state->waiting_for_device = false;
                (void)rebuild();
                state->rebuilding_streams = false;
                services.restart_level_monitoring(app, *state);
                break;
            case FollowerAction::Rebuild: {
                log_info(LOG_TARGET, "{}", change_detected_line(d));
                auto done = rebuild();
                // Built from the names this check saw, not from a fresh query, because the
                // back-off compares it with the names of later checks.
                const FollowerTarget target{check.current_mic, check.current_system};
                const bool tell = note_rebuild_outcome(memory, target, done.has_value(), clock.now(),
                                                       services.retry_first, services.retry_max);
                if (!done) {
                    log_error(LOG_TARGET, "❌ Failed to rebuild streams with current defaults: {}", done.error().message);
                    log_warn(LOG_TARGET, "⏳ Not trying these devices again for {} s unless the defaults change",
                             std::chrono::duration_cast<std::chrono::seconds>(memory.retry_delay).count());
                    if (tell) shared::RecordingErrorEmitter(app.events())(shared::AudioErrorKind::StreamFailed);
                    state->rebuilding_streams = false;
                } else {
                    // The meters are restarted before the flag is lowered, from the devices the
                    // state holds after the rebuild.
                    services.restart_level_monitoring(app, *state);
                    state->rebuilding_streams = false;
                }
                break;
            }
        }
    }
    log_info(LOG_TARGET, "🎧 Default-device follower stopping");
    log_info(LOG_TARGET, "🎧 Default-device follower stopped");
}

void start_default_device_follower(dispatch::AppHandle& app, std::shared_ptr<RecordingState> state, bool follow_mic,
                                   bool follow_system, FollowerServices services) {
    // The app is captured by reference in the task and must outlive it, while the state and the
    // signal are shared and stay alive with it.
    auto stop = std::make_shared<FollowerStop>();
    std::shared_ptr<FollowerStop> replaced;
    {
        std::lock_guard lock(DEVICE_FOLLOWER_STOP.lock);
        replaced = std::exchange(DEVICE_FOLLOWER_STOP.stop, stop);
    }
    // One follower at a time: the slot holds the only way to stop one, so one it no longer
    // holds would sleep on to the exit and hold it.
    if (replaced) replaced->notify();
    auto task = transcription::spawn_task(
        "rec-follower", [&app, state = std::move(state), stop, follow_mic, follow_system,
                         services = std::move(services)] {
            // The exit ends it as a stop does; one started while the exit is under way ends at once.
            auto exit_job = runtime::jobs().enter("default-device follower", [stop] { stop->notify(); });
            follow_default_devices(app, state, stop, follow_mic, follow_system, services);
        });
    std::lock_guard lock(DEVICE_FOLLOWER_STOP.lock);
    DEVICE_FOLLOWER_STOP.task = std::move(task);
}

void stop_default_device_follower(std::chrono::milliseconds limit) {
    std::shared_ptr<FollowerStop> stop;
    transcription::TaskHandle task;
    {
        // Both are moved out under the lock and used after it is released, so the slot is not
        // blocked during the wait. A second stop finds it empty and returns at once.
        std::lock_guard lock(DEVICE_FOLLOWER_STOP.lock);
        stop = std::exchange(DEVICE_FOLLOWER_STOP.stop, nullptr);
        task = std::exchange(DEVICE_FOLLOWER_STOP.task, transcription::TaskHandle{});
    }
    if (stop) stop->notify();
    // The limit may pass while a rebuild is still running; the signal stays set, so the follower
    // still ends at its next wait.
    if (task.valid()) (void)task.wait_for(limit);
}

}  // namespace ql::recording
