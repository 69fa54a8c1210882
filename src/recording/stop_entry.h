#pragma once
// The one way in to stopping a recording, for the stop command, the tray and the window
// close: a second request while a stop runs is answered at once and changes nothing.

#include <functional>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"
#include "recording/shutdown_sequence.h"

namespace ql::recording {

inline constexpr const char* DUPLICATE_STOP_MESSAGE =
    "stop_recording 重复调用：已有停止流程在执行，直接返回（第二次点关闭/停止不会再触发一遍）";

// Runs shutdown_recording unless one already runs (stop_in_progress). The flag is cleared
// whenever the run ends, also by an exception. Blocks the calling task until then.
Result<void> stop_recording(dispatch::AppHandle& app, const RecordingArgs& args,
                            const StopServices& services = default_stop_services());

// Called after every stop sequence stop_recording ran, whether it succeeded or failed (not
// for a request answered as a duplicate): the application clears its own recording flag
// here, whichever path (command, tray, close) asked for the stop. Installed at start-up.
void set_stop_ended_listener(std::function<void()> listener);

// What stops a recording whose capture ended by itself (too many audio errors). The
// application installs its stop command's body; until then it is stop_recording.
using BackgroundStop = std::function<void(dispatch::AppHandle&)>;
void set_background_stop(BackgroundStop stop);
// Starts the installed stop on the blocking pool, unless nothing records or a stop runs.
void request_background_stop(dispatch::AppHandle& app);

Result<RecordingArgs> decode_recording_args(const nlohmann::json& value);

}  // namespace ql::recording

namespace ql::dispatch {
template <>
struct RecordArg<recording::RecordingArgs> {
    static constexpr std::string_view name = "RecordingArgs";
    static Result<recording::RecordingArgs> decode(const nlohmann::json& v) { return recording::decode_recording_args(v); }
};
}  // namespace ql::dispatch
