/*
 * Lets one stop sequence run at a time, whoever asks for it. stop_recording claims the flag, hands
 * the live transcription to the stop, waits for a running start, shuts the recording down and then
 * calls the listener. request_background_stop leads there from the blocking pool, through the
 * installed stop or directly when none is installed.
 */
#include "recording/stop_entry.h"

#include <mutex>

#include "common/log.h"
#include "recording/start_flows.h"
#include "shared/recording_flags.h"
#include "runtime/tasks.h"
#include "shared/strict_json.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

struct StopGuard {
    ~StopGuard() { shared::stop_in_progress = false; }
};

std::mutex background_mutex;
BackgroundStop background_stop;
std::function<void()> stop_ended_listener;

// Returns a copy so that the listener is called with the mutex released; a listener that installs
// another one would otherwise deadlock.
std::function<void()> ended_listener() {
    std::lock_guard lock(background_mutex);
    return stop_ended_listener;
}

}  // namespace

Result<void> stop_recording(dispatch::AppHandle& app, const RecordingArgs& args, const StopServices& services) {
    // exchange tests and sets in one step, so of two simultaneous requests only one sees false and
    // goes on. The other returns success without waiting for the running stop.
    if (shared::stop_in_progress.exchange(true)) {
        log_warn(LOG_TARGET, "{}", DUPLICATE_STOP_MESSAGE);
        return {};
    }
    leave_live_transcription_to_stop();
    wait_for_start_to_end();
    // A save is never cut short by a cancel; the exit sees it run and bounds its wait.
    auto job = runtime::jobs().enter("stop sequence");
    // Fetched before the shutdown, so a listener installed during this stop first applies to the
    // next one.
    auto ended = ended_listener();
    Result<void> result = Error{ErrorKind::Internal, "stop sequence ended abnormally"};
    {
        // On the normal path the guard has cleared the flag before the listener runs. On an
        // exception the listener runs first and the flag is cleared as the exception leaves this
        // scope.
        StopGuard guard;
        try {
            result = shutdown_recording(app, args, services);
        } catch (...) {
            if (ended) ended();
            throw;
        }
    }
    if (ended) ended();
    return result;
}

void set_stop_ended_listener(std::function<void()> listener) {
    std::lock_guard lock(background_mutex);
    stop_ended_listener = std::move(listener);
}

void set_background_stop(BackgroundStop stop) {
    std::lock_guard lock(background_mutex);
    background_stop = std::move(stop);
}

// These checks only avoid needless work. Another stop can begin before the pool job runs, and the
// exchange in stop_recording then decides which one proceeds.
void request_background_stop(dispatch::AppHandle& app) {
    // An audio error during a start stops the recording that start is bringing up.
    if ((!shared::IS_RECORDING.load() && !start_in_progress()) || shared::stop_in_progress.load()) return;
    BackgroundStop stop;
    {
        std::lock_guard lock(background_mutex);
        stop = background_stop;
    }
    log_warn(LOG_TARGET, "录音采集已因音频错误停止：后台执行停止流程，保存已录部分");
    // The stop blocks until the sequence ends, so it runs off the caller's thread. `app` is
    // captured by reference and must outlive the job.
    runtime::spawn_blocking([&app, stop = std::move(stop)] {
        if (stop) stop(app);
        else (void)stop_recording(app, RecordingArgs{});
    });
}

Result<RecordingArgs> decode_recording_args(const nlohmann::json& value) {
    auto f = shared::RecordFields::open(value, "RecordingArgs", {"save_path"}, 1);
    // Index 0 is the position of `save_path` in the list given to open, so the order of that list
    // matters.
    if (!f) return std::move(f).error();
    auto path = f->string(0);
    if (!path) return std::move(path).error();
    return RecordingArgs{std::move(*path)};
}

}  // namespace ql::recording
