#pragma once
// The audio of a live recording on disk while it runs: blocks are buffered and, every
// 30 seconds of audio, encoded into a checkpoint ".checkpoints/audio_chunk_NNN.mp4"; at stop
// the rest becomes one last checkpoint, all are joined into "audio.mp4" (stream copy) and the
// checkpoints are removed.
//
// Not thread-safe: the owner holds it behind one lock (the accumulation loop per block, the
// stop path for finalize). Encoding and joining block on their ffmpeg child.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"
#include "runtime/cancel_flag.h"

namespace ql::persistence {

inline constexpr const char* CONCAT_LIST_FILE = "concat_list.txt";
inline constexpr const char* JOINED_AUDIO_FILE = "audio.mp4";
// What the join into audio.mp4 writes before it replaces it; left behind only by a kill.
inline constexpr const char* JOINING_TEMP_AUDIO = ".audio.joining.mp4";
inline constexpr std::uint64_t CHECKPOINT_SECONDS = 30;

// "audio_chunk_" + n with at least three digits + ".mp4".
std::string checkpoint_file_name(std::uint32_t n);

// One line of a concat list for a canonical path: "file '<path>'\n", each ' written as '\''.
// A path holding CR or LF is refused (it would end the line early).
Result<std::string> concat_list_line(const std::filesystem::path& path);

// The entries with the extension exactly "mp4" (case-sensitive), in listing order; entries
// that cannot be read are skipped.
std::vector<std::filesystem::directory_entry> collect_mp4_entries(std::filesystem::directory_iterator listing);

class IncrementalAudioSaver {
public:
    // Fails with "Checkpoints directory does not exist: <path>" when meeting_folder has no
    // ".checkpoints"; it is not created here.
    static Result<IncrementalAudioSaver> create(const std::filesystem::path& meeting_folder, std::uint32_t sample_rate,
                                                FfmpegLocator ffmpeg = {});

    // Buffers the block; writes a checkpoint once the buffer holds a threshold of samples
    // (after a failed one: another threshold more). A failure keeps every block buffered.
    Result<void> add_chunk(std::vector<float> block);
    // Encodes everything buffered into the next numbered checkpoint (through "<name>.part"
    // and a rename). Leaves the buffer as it is; the caller clears it on success.
    Result<void> save_checkpoint();
    // The last checkpoint, then the join into meeting_folder/audio.mp4; the checkpoints go on
    // success and stay on failure. The flag kills a running ffmpeg child.
    Result<std::filesystem::path> finalize(const std::optional<runtime::CancelFlag>& cancel = {});
    // Joins checkpoints 0 … count-1 into `output` through a hidden temporary file beside it.
    Result<void> merge_checkpoints(const std::filesystem::path& output,
                                   const std::optional<runtime::CancelFlag>& cancel = {});

    // The flag the checkpoint encodes of a running recording answer to (finalize uses its own).
    void set_checkpoint_cancel(runtime::CancelFlag cancel) { cancel_ = std::move(cancel); }

    std::uint32_t checkpoint_count() const { return checkpoint_count_; }
    std::uint64_t checkpoint_threshold() const { return checkpoint_threshold_; }
    std::uint64_t buffered_samples() const { return buffered_samples_; }
    std::size_t buffered_blocks() const { return buffered_chunks_.size(); }
    const std::filesystem::path& checkpoints_dir() const { return checkpoints_dir_; }

private:
    IncrementalAudioSaver() = default;
    void clear_buffer();

    std::vector<std::vector<float>> buffered_chunks_;
    std::filesystem::path checkpoints_dir_;
    std::filesystem::path meeting_folder_;
    std::uint64_t checkpoint_threshold_ = 0;
    std::uint32_t checkpoint_count_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::uint64_t buffered_samples_ = 0;  // running total of buffered_chunks_
    std::uint64_t next_attempt_at_ = 0;   // buffered samples that trigger the next checkpoint
    FfmpegLocator ffmpeg_;
    std::optional<runtime::CancelFlag> cancel_;  // of the checkpoint encodes, or of a running finalize
};

}  // namespace ql::persistence
