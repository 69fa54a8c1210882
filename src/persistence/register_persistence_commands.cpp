#include "dispatch/registry.h"
#include "persistence/checkpoint_recovery.h"
#include "recording_files/meeting_folder.h"
#include "recording_files/recording_preferences.h"

namespace ql::persistence {
namespace {

// The page names the folder: these commands join, replace and delete only in a meeting folder
// of the recordings folder.
Result<std::string> own_meeting_folder(const std::string& folder) {
    auto meeting = recording_files::meeting_folder_in(folder, recording_files::get_recordings_folder());
    if (!meeting) return meeting.error();
    return meeting->string();
}

}  // namespace

void register_persistence_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    // Listings, deletions and the ffmpeg join (and, on the first ffmpeg read, a search that
    // may download): all on the blocking pool.
    r.bind("has_audio_checkpoints", [](const std::string& folder) { return has_audio_checkpoints(folder); },
           RunOn::Blocking);
    r.bind(
        "cleanup_checkpoints",
        [](const std::string& folder) -> Result<void> {
            auto meeting = own_meeting_folder(folder);
            if (!meeting) return meeting.error();
            return cleanup_checkpoints(*meeting);
        },
        RunOn::Blocking);
    r.bind(
        "recover_audio_from_checkpoints",
        [](const std::string& folder, std::uint32_t sample_rate) -> Result<CheckpointRecoveryResult> {
            auto meeting = own_meeting_folder(folder);
            if (!meeting) return meeting.error();
            return recover_audio_from_folder(*meeting, sample_rate);
        },
        RunOn::Blocking);
}

}  // namespace ql::persistence
