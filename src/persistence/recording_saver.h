#pragma once
// One live recording on disk while it runs: the meeting folder with metadata.json, the
// transcript (rewritten in the background at most about every 1.5 s by the
// "transcript-json-writer" thread), and the mixed 48 kHz audio handed to the incremental
// audio saver by the accumulation thread. stop_and_save turns it into the finished folder.
//
// Threads: start, update_device_metadata and stop_and_save on the caller's thread (the stop
// blocks on the drain, the join and file writes); add_segment on the thread delivering
// transcript updates (no disk work while the writer thread runs). metadata.json is flushed to
// the disk on the "metadata-json-sync" thread; the first audio for a checkpoint and the stop
// wait for it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_chunk.h"
#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"
#include "persistence/incremental_audio_saver.h"
#include "recording_files/recording_metadata.h"
#include "recording_files/transcript_segment.h"
#include "runtime/cancel_flag.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/events.h"
#include "shared/transcript_update.h"

namespace ql::persistence {

inline constexpr std::uint32_t SAVED_SAMPLE_RATE = 48000;
inline constexpr const char* LIVE_FOLDER_NAME = "Rec";
inline constexpr const char* RECORDING_SAVED_EVENT = "recording-saved";
// The audio of a recording cannot be written (or can again). Payload, keys in this order:
// "phase" ("failing": a checkpoint failed, the audio is held in memory; "resumed": what was
// held is written; "stop": the stop could not save audio.mp4 in the meeting folder),
// "folder" (the meeting folder), "free_bytes" (left on its disk, null when unknown),
// "held_seconds" (audio held in memory), "fallback_file" (at "stop": where the audio was
// saved instead, or null when nowhere; while "failing": the folder that took the audio past
// the memory bound, or null while none did), "cause" ("no_space", "permission" or "other"),
// "held_bytes" (the memory those seconds take). "failing" is sent again as the held audio
// grows. The page words it in its own language.
inline constexpr const char* RECORDING_STORAGE_EVENT = "recording-storage-warning";
// Audio held in memory while the meeting folder takes none (about 23 MB); past it the held
// audio goes to a fallback folder as a checkpoint of its own.
inline constexpr double HELD_AUDIO_LIMIT_SECONDS = 120.0;
// How much more held audio renews the "failing" notice.
inline constexpr double HELD_AUDIO_NOTICE_STEP_SECONDS = 10.0;
inline constexpr const char* UNSAVED_RECORDINGS_FOLDER = "unsaved-recordings";

// Where a recording's audio and transcript go when its meeting folder takes no more, in the
// order they are tried; a folder named after the meeting folder is made inside. Folders the
// system keeps: the application's data folder, then its state folder ($XDG_STATE_HOME or
// ~/.local/state), never a temporary folder. Start-up recovery moves what they hold back.
std::vector<std::filesystem::path> unsaved_recordings_roots();

struct RecordingSaverConfig {
    std::chrono::milliseconds write_delay{1500};   // coalesces background transcript writes
    std::chrono::milliseconds drain_bound{10000};  // stop: how long queued audio may still take
    FfmpegLocator ffmpeg{};                        // empty: FFMPEG_PATH
    runtime::EventBus* bus = nullptr;              // nullptr: the global bus
    CheckpointCheck checkpoint_check{};            // empty: check_encoded_audio
    // Where the audio and the transcript go when the meeting folder takes no more, tried in
    // order (a folder named after the meeting folder is made inside). Empty:
    // unsaved_recordings_roots().
    std::vector<std::filesystem::path> fallback_folders{};
    double held_audio_limit_seconds = 0;  // 0: HELD_AUDIO_LIMIT_SECONDS
    std::uint32_t checkpoint_seconds = 0;  // 0: CHECKPOINT_SECONDS
    const runtime::Clock* clock = &runtime::system_clock();  // times the write window
};

// "93.5s", or "None" without a value.
std::string format_duration_label(std::optional<double> seconds);

// The segment a live transcript update stands for: id "seg_<sequence>", its text trimmed, its
// display time the update's timestamp, no translation.
recording_files::TranscriptSegment segment_from_update(const shared::TranscriptUpdate& update);

class RecordingSaver {
public:
    explicit RecordingSaver(RecordingSaverConfig config = {});
    ~RecordingSaver();  // ends both threads; writes nothing more
    RecordingSaver(const RecordingSaver&) = delete;
    RecordingSaver& operator=(const RecordingSaver&) = delete;

    // Without a name, start prepares no folder and writes no file.
    void set_meeting_name(std::optional<std::string> name);

    // Prepares the folder (with a name), starts the accumulation thread and returns the
    // sending end for the mixed 48 kHz mono audio. Errors: the folder's or the files'.
    Result<runtime::Sender<audio::AudioChunk>> start(bool save_audio, const std::filesystem::path& recordings_dir);
    // The folder "Rec_<local time>", its first metadata.json, the audio saver (with
    // save_audio) and the transcript writer thread.
    Result<void> init_incremental_saver(const std::filesystem::path& recordings_dir, const std::string& meeting_name,
                                        bool save_audio);

    void update_device_metadata(std::optional<std::string> microphone, std::optional<std::string> system_audio);
    // Stores or replaces (same sequence_id) one segment and asks for a background write.
    void add_segment(recording_files::TranscriptSegment segment);
    // Writes the held segments to folder/transcripts.json now.
    Result<void> write_transcripts(const std::filesystem::path& folder);
    std::vector<recording_files::TranscriptSegment> segments() const;

    // The final save: ends the writer, drains the audio still queued (bounded), fills late
    // translations, joins the audio into audio.mp4, writes transcripts.json, completes
    // metadata.json and emits `recording-saved`. The audio path's text, nothing without an
    // audio saver, or the error text. The flag kills a running ffmpeg child.
    Result<std::optional<std::string>> stop_and_save(std::optional<double> duration_seconds,
                                                     const std::optional<runtime::CancelFlag>& cancel = {});

    // True once a stop could not save the audio into the meeting folder (the user was told
    // through RECORDING_STORAGE_EVENT).
    bool audio_not_saved() const { return audio_not_saved_; }

    std::optional<std::filesystem::path> meeting_folder() const;
    std::optional<recording_files::RecordingMetadata> metadata() const;

private:
    struct Shared;
    struct AudioSaverSlot;
    struct TranscriptWriter;

    void end_writer();
    // `cancel`: the save's flag; once it is set, a checkpoint encode still running is ended.
    void end_accumulation(std::chrono::milliseconds bound, const std::optional<runtime::CancelFlag>& cancel = {});

    RecordingSaverConfig config_;
    std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_;  // the fields below
    std::optional<recording_files::RecordingMetadata> metadata_;
    std::optional<std::filesystem::path> meeting_folder_;
    std::optional<std::string> meeting_name_;
    std::shared_ptr<AudioSaverSlot> audio_saver_;  // null when audio is not saved
    // The checkpoint encodes' flag: an encode that hangs would otherwise hold the save (which
    // waits for the accumulation thread) past its limit.
    runtime::CancelFlag checkpoint_cancel_;
    std::unique_ptr<TranscriptWriter> transcript_writer_;
    // A clone of the audio sending end: the stop path queues the end-of-feed marker behind
    // what the pipeline sent, so the accumulation thread drains in order.
    std::optional<runtime::Sender<audio::AudioChunk>> feed_;
    std::jthread accumulation_;
    std::atomic<bool> audio_not_saved_{false};
};

}  // namespace ql::persistence
