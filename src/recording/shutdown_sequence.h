#pragma once
// The ordered stop of the one active recording: capture stops and the pipeline is flushed,
// the live transcription gets a bounded time for its last lines, the final translations
// settle (and missing ones are requested again for the remote engine), the files are saved,
// IS_RECORDING is cleared, the history is written, and the pages hear every stage through
// `recording-shutdown-progress` and at the end `recording-stopped`. Every wait but the
// flush and the history write has a limit; a limit reached is logged and the stop goes on.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "recording/stop_services.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

// The stop's argument record; `save_path` is accepted and not used here.
struct RecordingArgs {
    std::string save_path;
};

inline constexpr const char* RECORDING_STOPPED_MESSAGE =
    "Recording stopped - frontend will save after all transcripts received";

// {"folder_path", "meeting_name", "message"}; both values null unless both are present.
nlohmann::ordered_json recording_stopped_payload(const std::optional<std::string>& folder_path,
                                                 const std::optional<std::string>& meeting_name);

// Blocks the calling task until the stop has ended. Success also when nothing records.
// Callers keep a second run from overlapping (the stop entry's guard).
Result<void> shutdown_recording(dispatch::AppHandle& app, const RecordingArgs& args,
                                const StopServices& services = default_stop_services());

}  // namespace ql::recording
