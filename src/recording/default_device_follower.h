#pragma once
// Following the system default devices while a recording runs: once a second the current
// defaults are compared with the devices the streams use; a difference seen unchanged over
// three checks (about 2 s), a stream whose device went away, or a difference right after a
// resume rebuilds the streams. Without a default microphone the recording waits for one. A
// target whose rebuild failed is not tried again at once: it backs off, and the pages hear of
// the failure once (`recording-error`).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "runtime/clock.h"
#include "transcription/task_handle.h"

namespace ql::dispatch { class AppHandle; }
namespace ql::platform::audio { class AudioHost; }

namespace ql::recording {

class RecordingState;

using OptName = std::optional<std::string>;

// The devices a rebuild aimed at: (microphone, system device).
using FollowerTarget = std::pair<OptName, OptName>;

// What the follower remembers between checks.
struct FollowerMemory {
    OptName candidate_mic;
    OptName candidate_system;
    std::optional<runtime::TimePoint> mic_since;
    std::optional<runtime::TimePoint> system_since;
    // The last target whose rebuild failed, and when it may be tried again. Every rebuild
    // stops the working streams too, so a default that cannot be opened must not cut the
    // recording once a second.
    std::optional<FollowerTarget> failed_target;
    std::optional<runtime::TimePoint> retry_at;
    std::chrono::milliseconds retry_delay{0};
};

// What one check sees.
struct FollowerCheck {
    bool follow_mic = false;
    bool follow_system = false;
    bool paused = false;
    bool pending = false;  // a resume the follower has not looked at yet
    bool mic_disconnected = false;
    bool system_disconnected = false;
    bool waiting_for_device = false;
    OptName followed_mic;
    OptName followed_system;
    OptName current_mic;
    OptName current_system;
    runtime::TimePoint now{};
};

enum class FollowerAction {
    None,
    EnterWaiting,       // the default microphone is gone
    RebuildAfterReturn, // a default microphone is back while waiting
    Rebuild,            // a confirmed change, a forced rebuild or a difference after a resume
};

struct FollowerDecision {
    FollowerAction action = FollowerAction::None;
    bool mic_force = false;
    bool sys_force = false;
    bool mic_changed = false;
    bool sys_changed = false;
    bool pending = false;
    bool held_back = false;  // a rebuild was due, but its target failed and waits out its back-off
};

// A failed target is tried again after this, then after twice as long each time it fails
// again, up to FOLLOWER_RETRY_MAX.
inline constexpr std::chrono::milliseconds FOLLOWER_RETRY_FIRST{30000};
inline constexpr std::chrono::milliseconds FOLLOWER_RETRY_MAX{300000};

// A change counts once it has been seen unchanged for this long (three checks 1 s apart).
inline constexpr std::chrono::milliseconds FOLLOWER_CONFIRM_AFTER{2000};

// Whether a check is skipped without looking at the devices: no recording, a rebuild of the
// follower's own running, or a pause without a resume to look at.
bool follower_skips_check(bool recording_active, bool rebuilding, bool paused, bool resume_marker);

// One check, updating the memory. Pure.
FollowerDecision decide_follower_step(FollowerMemory& memory, const FollowerCheck& check,
                                      std::chrono::milliseconds confirm_after = FOLLOWER_CONFIRM_AFTER);

// Records a rebuild's outcome for `target`. Returns true when the page is to be told of the
// failure: the first failure of a target, not its retries. Pure.
bool note_rebuild_outcome(FollowerMemory& memory, const FollowerTarget& target, bool succeeded,
                          runtime::TimePoint now, std::chrono::milliseconds first = FOLLOWER_RETRY_FIRST,
                          std::chrono::milliseconds max = FOLLOWER_RETRY_MAX);

// The Info line of a rebuild after a change.
std::string change_detected_line(const FollowerDecision& d);

// A wake-up that waits for its waiter: a notify before the wait ends the next wait at once.
class FollowerStop {
public:
    void notify();
    // True when woken; false when `limit` passed first.
    bool wait_for(std::chrono::milliseconds limit, const runtime::Clock& clock);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// What the follower calls; production takes default_follower_services().
struct FollowerServices {
    std::chrono::milliseconds check_interval{1000};
    std::chrono::milliseconds confirm_after = FOLLOWER_CONFIRM_AFTER;
    std::chrono::milliseconds retry_first = FOLLOWER_RETRY_FIRST;
    std::chrono::milliseconds retry_max = FOLLOWER_RETRY_MAX;
    const runtime::Clock* clock = &runtime::system_clock();
    // Empty: asked of `host` (null: the process-wide audio host). None also when a query fails.
    std::function<OptName()> default_microphone;
    std::function<OptName()> default_output;
    std::shared_ptr<platform::audio::AudioHost> host;
    std::function<Result<void>()> rebuild;         // rebuild_streams_in_blocking_job
    // Emits `default-device-changed` and restarts the level meters for the state's devices.
    std::function<void(dispatch::AppHandle&, const RecordingState&)> restart_level_monitoring;
};
FollowerServices default_follower_services();

// The follower task body; returns when `stop` wakes it.
void follow_default_devices(dispatch::AppHandle& app, std::shared_ptr<RecordingState> state,
                            std::shared_ptr<FollowerStop> stop, bool follow_mic, bool follow_system,
                            const FollowerServices& services = default_follower_services());

// The running follower's stop signal and task.
struct FollowerSlot {
    std::mutex lock;
    std::shared_ptr<FollowerStop> stop;
    transcription::TaskHandle task;
};
extern FollowerSlot DEVICE_FOLLOWER_STOP;

// Starts a follower for the recording and keeps its signal and task in DEVICE_FOLLOWER_STOP.
// A follower still held there is woken and ends; every follower also ends with the exit.
void start_default_device_follower(dispatch::AppHandle& app, std::shared_ptr<RecordingState> state,
                                   bool follow_mic, bool follow_system,
                                   FollowerServices services = default_follower_services());
// Wakes the follower and waits for its end, at most `limit`.
void stop_default_device_follower(std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace ql::recording
