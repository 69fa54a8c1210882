#pragma once
// Recordings left behind by an earlier run that ended during a recording: meeting folders
// whose metadata.json still says "recording" and that hold checkpoints, joined audio or lines
// (a kill before the first checkpoint leaves only lines). At start-up what went to a fallback
// folder comes back, their checkpoints are joined (and then removed), they are registered in
// the history with the recording's own start time, marked "completed" and the pages are told
// with `orphan-recordings-recovered`. Temporary files a kill left are removed.
//
// A folder whose join fails is registered once and stays "recording", so a later start
// tries the join again; while it keeps failing it is neither registered nor counted again.
// The folder's metadata.json counts the failed joins and notes the registration: after
// MAX_RECOVERY_JOIN_ATTEMPTS failures ffmpeg is not run on it again (its checkpoints stay),
// and once its history entry is deleted the folder is left alone. Hidden partial outputs of
// a join killed mid-way are removed from every folder still "recording".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "persistence/ffmpeg/ffmpeg_location.h"
#include "recording_files/transcript_segment.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recovery {

inline constexpr const char* ORPHAN_RECOVERED_EVENT = "orphan-recordings-recovered";
inline constexpr const char* UNTITLED_RECORDING = "未命名录音";
// metadata.json keys of a folder whose join failed at recovery.
inline constexpr const char* RECOVERY_FAILED_JOINS_KEY = "recovery_failed_joins";
inline constexpr const char* RECOVERY_REGISTERED_KEY = "recovery_registered";
// Starts that try to join a folder's checkpoints before recovery gives up on it.
inline constexpr std::uint32_t MAX_RECOVERY_JOIN_ATTEMPTS = 3;
// How long the first registration waits for the database start-up to publish AppState.
inline constexpr std::chrono::seconds APP_STATE_WAIT{120};

struct RecoveredOrphan {
    std::string folder_path;
    std::string title;
    std::uint32_t chunk_count = 0;
    bool audio_joined = false;
};

struct OrphanRecoveryOptions {
    std::optional<std::filesystem::path> recordings_folder{};  // none: the configured one
    persistence::FfmpegLocator ffmpeg{};                       // empty: FFMPEG_PATH
    std::chrono::milliseconds app_state_wait = APP_STATE_WAIT;
    // Where recordings put what their folder did not take; none: unsaved_recordings_roots().
    std::optional<std::vector<std::filesystem::path>> unsaved_roots{};
};

// Scans, takes back what it can and returns what it took back, in processing order. Never
// fails as a whole: failures are logged folder by folder. Blocking; emits the event when the
// list is not empty.
std::vector<RecoveredOrphan> recover_orphan_recordings(dispatch::AppHandle& app,
                                                       const OrphanRecoveryOptions& options = {});

// The start-up task: the removal of what interrupted imports and merges left, the recovery,
// then one closing log line when it took anything back.
void orphan_recovery_startup_task(dispatch::AppHandle& app);

// The "segments" of folder/transcripts.json; none when the file is missing or unusable.
std::vector<recording_files::TranscriptSegment> read_orphan_transcripts(const std::filesystem::path& folder);

// Entries ending exactly in ".mp4"; 0 when the folder is missing or cannot be listed.
std::uint32_t count_checkpoint_files(const std::filesystem::path& checkpoints);

// The readable entries of the listing that are folders themselves (links to folders are not
// followed), in listing order.
std::vector<std::filesystem::path> list_subfolders(std::filesystem::directory_iterator listing);

}  // namespace ql::recovery
