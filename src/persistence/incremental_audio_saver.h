#pragma once
// The audio of a live recording on disk while it runs: blocks are buffered and, every
// 30 seconds of audio, encoded into a checkpoint ".checkpoints/audio_chunk_NNN.mp4"; at stop
// the rest becomes one last checkpoint, all are joined into "audio.mp4" (stream copy) and the
// checkpoints are removed. A checkpoint ends at an AAC frame a little before the end of what
// was buffered, and the next one's packets follow on from there as one encoder's would, so
// the joined file plays as one stream of exactly the samples given (and its last frame's
// padding).
//
// Not thread-safe: the owner holds it behind one lock (the accumulation loop per block, the
// stop path for finalize). Encoding and joining block on their ffmpeg child.

#include <cstdint>
#include <filesystem>
#include <functional>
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

// The arguments of a join by stream copy of the files in `list` (a concat list) into
// `output`; `priming_seconds`: the encoder delay at the start of the first file, which the
// output's edit list skips as the file's own did.
std::vector<std::string> concat_copy_arguments(const std::string& list, const std::string& output,
                                               double priming_seconds);

// One line of a concat list for a canonical path: "file '<path>'\n", each ' written as '\''.
// A path holding CR or LF is refused (it would end the line early).
Result<std::string> concat_list_line(const std::filesystem::path& path);

// The entries with the extension exactly "mp4" (case-sensitive), in listing order; entries
// that cannot be read are skipped.
std::vector<std::filesystem::directory_entry> collect_mp4_entries(std::filesystem::directory_iterator listing);

// Whether an encoded file holds all the audio it was given (`seconds`). ffmpeg can end with
// success on a full disk, leaving a file without its index.
using CheckpointCheck = std::function<Result<void>(const std::filesystem::path& file, double seconds)>;
// The default check: the MP4's packets, read to the end, span the seconds (a few ms of
// encoder rounding aside). Blocking.
Result<void> check_encoded_audio(const std::filesystem::path& file, double seconds);

class IncrementalAudioSaver {
public:
    // Fails with "Checkpoints directory does not exist: <path>" when meeting_folder has no
    // ".checkpoints"; it is not created here. An empty check: check_encoded_audio.
    // `checkpoint_seconds`: the audio a checkpoint holds (0: CHECKPOINT_SECONDS).
    static Result<IncrementalAudioSaver> create(const std::filesystem::path& meeting_folder, std::uint32_t sample_rate,
                                                FfmpegLocator ffmpeg = {}, CheckpointCheck check = {},
                                                std::uint32_t checkpoint_seconds = 0);

    // Buffers the block; writes a checkpoint once the buffer holds a threshold of samples
    // (after a failed one: another threshold more). A failure keeps every block buffered.
    Result<void> add_chunk(std::vector<float> block);
    // Encodes what is buffered into the next numbered checkpoint (through "<name>.part" and a
    // rename), up to a frame a few frames before its end; it counts only once the check found
    // it complete. Leaves the buffer as it is; the caller's clear_buffer then keeps the samples
    // after the cut for the next one. Too little buffered to cut: nothing is written.
    Result<void> save_checkpoint();
    // What is buffered, as a checkpoint now (after a failure, once space may have returned).
    Result<void> write_held();
    // What is buffered, as the next checkpoint in `folder` (made when missing) rather than in
    // the meeting folder, which takes no more: the memory held for it stays bounded. Joins
    // take it in its place in the order.
    Result<void> write_held_in(const std::filesystem::path& folder);
    // The last checkpoint, then the join into meeting_folder/audio.mp4; the checkpoints (those
    // written elsewhere included) go on success and stay on failure. The flag kills a running ffmpeg child.
    Result<std::filesystem::path> finalize(const std::optional<runtime::CancelFlag>& cancel = {});
    // Joins checkpoints 0 … count-1 into `output` through a hidden temporary file beside it,
    // which replaces `output` only once the check found it complete.
    Result<void> merge_checkpoints(const std::filesystem::path& output,
                                   const std::optional<runtime::CancelFlag>& cancel = {});
    // When the meeting folder takes no more: what is buffered becomes the last checkpoint in
    // `folder`, and every checkpoint is joined into folder/audio.mp4. Once that file is there
    // (found complete) every checkpoint goes: it holds all of them. Else they stay.
    Result<std::filesystem::path> finalize_into(const std::filesystem::path& folder,
                                                const std::optional<runtime::CancelFlag>& cancel = {});

    // The flag the checkpoint encodes of a running recording answer to (finalize uses its own).
    void set_checkpoint_cancel(runtime::CancelFlag cancel) { cancel_ = std::move(cancel); }

    std::uint32_t checkpoint_count() const { return checkpoint_count_; }
    std::uint64_t checkpoint_threshold() const { return checkpoint_threshold_; }
    // Samples in no checkpoint yet.
    std::uint64_t buffered_samples() const { return buffered_samples_; }
    double buffered_seconds() const { return static_cast<double>(buffered_samples_) / sample_rate_; }
    // The audio the checkpoints hold: once finalized, the recording's true length, which the
    // joined file exceeds by its last frame's padding.
    double saved_seconds() const { return static_cast<double>(saved_samples_) / sample_rate_; }
    std::size_t buffered_blocks() const { return buffered_blocks_; }
    std::uint64_t buffered_bytes() const { return buffered_samples_ * sizeof(float); }
    const std::filesystem::path& checkpoints_dir() const { return checkpoints_dir_; }

private:
    IncrementalAudioSaver() = default;
    void clear_buffer();
    // `last`: the recording's end; otherwise the checkpoint is cut where the next one's packets
    // follow on (carry_ tells clear_buffer what stays for it).
    Result<void> save_checkpoint_in(const std::filesystem::path& dir, bool last);
    void remove_checkpoint_files();
    Result<void> merge_listed_in(const std::filesystem::path& list_dir, const std::filesystem::path& output,
                                 const std::optional<runtime::CancelFlag>& cancel);

    // One run of samples whose room is kept from one checkpoint to the next: the encoder reads
    // it as it is, so a checkpoint neither copies the buffer nor leaves a freed copy's worth
    // of memory with the allocator every 30 s.
    std::vector<float> buffered_;
    std::size_t buffered_blocks_ = 0;
    std::filesystem::path checkpoints_dir_;
    std::filesystem::path meeting_folder_;
    std::uint64_t checkpoint_threshold_ = 0;
    std::uint32_t checkpoint_count_ = 0;
    std::vector<std::filesystem::path> checkpoint_files_;  // checkpoint n at [n]
    std::uint64_t saved_samples_ = 0;                      // in the checkpoints
    std::uint32_t sample_rate_ = 0;
    std::uint64_t buffered_samples_ = 0;  // buffered_.size() - lead_in_: not in any checkpoint yet
    // Samples at the front of buffered_ that the last checkpoint holds: the next encode's lead-in.
    std::uint64_t lead_in_ = 0;
    struct Carry {
        bool cut = false;      // false: everything stays
        std::size_t from = 0;  // first sample of buffered_ that stays
        std::uint64_t lead_in = 0;
    };
    Carry carry_;
    std::uint64_t next_attempt_at_ = 0;   // buffered samples that trigger the next checkpoint
    FfmpegLocator ffmpeg_;
    CheckpointCheck check_;
    std::optional<runtime::CancelFlag> cancel_;  // of the checkpoint encodes, or of a running finalize
};

}  // namespace ql::persistence
