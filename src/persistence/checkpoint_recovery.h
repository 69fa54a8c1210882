#pragma once
// Joining the checkpoints of a meeting folder after the fact (a recording that never reached
// its stop), and the page commands around them. Checkpoints are never deleted by a join.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "persistence/checkpoint_recovery_result.h"
#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"

namespace ql::dispatch { class Registry; }

namespace ql::persistence {

inline constexpr double CHECKPOINT_ESTIMATE_SECONDS = 30.0;
// What a join writes before it replaces audio.mp4, so a good file is never cut short.
inline constexpr const char* RECOVERY_TEMP_AUDIO = ".audio.recovering.mp4";

// The checkpoint files in joining order: by the number at the end of their stem ("…_999"
// before "…_1000"), then by name.
std::vector<std::filesystem::path> checkpoint_join_order(const std::vector<std::filesystem::directory_entry>& entries);

// Joins folder/.checkpoints/*.mp4 into folder/audio.mp4 (stream copy). `sample_rate` is
// accepted and not used. A result for "none", "success" and "failed" (ffmpeg ran or could
// not start); an error when the join cannot start ("Failed to read checkpoints directory: …",
// "Failed to canonicalize path: …", "Failed to write concat file: …", "FFmpeg not found.
// Please install FFmpeg to recover audio."). Two joins of one folder never overlap: the
// second waits. Blocking.
Result<persistence::CheckpointRecoveryResult> recover_audio_from_folder(const std::string& folder, std::uint32_t sample_rate,
                                                                const FfmpegLocator& ffmpeg = {});

// Whether folder/.checkpoints holds a file ending exactly in ".mp4".
Result<bool> has_audio_checkpoints(const std::string& folder);
// Removes folder/.checkpoints with its content; a missing folder is success.
Result<void> cleanup_checkpoints(const std::string& folder);

void register_persistence_commands(dispatch::Registry& registry);

}  // namespace ql::persistence
