#include "persistence/recording_saver.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <variant>

#include <fmt/format.h>

#include "persistence/ffmpeg/audio_duration.h"
#include "database/app_data_dir.h"
#include "common/log.h"
#include "common/time_format.h"
#include "platform_base/fs/atomic_file.h"
#include "persistence/incremental_audio_saver.h"
#include "recording_files/meeting_folder.h"
#include "platform/process/heap_settings.h"
#include "platform/process/system_facts.h"
#include "platform/test_control/test_control.h"
#include "platform_base/fs/write_probe.h"
#include "recording_files/live_transcript_file.h"
#include "recording_files/transcripts_file.h"
#include "runtime/named_thread.h"
#include "shared/text_utils.h"
#include "translation/translation_cache.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_saver";
// How often a wait for the accumulation thread looks at the save's cancel flag.
constexpr std::chrono::milliseconds CANCEL_LOOK_INTERVAL{20};
namespace fs = std::filesystem;
using recording_files::TranscriptSegment;

// The end-of-feed marker: no real block is empty with rate 0.
audio::AudioChunk end_of_feed() { return audio::AudioChunk{{}, 0.0, 0, 0, audio::DeviceType::Microphone}; }
bool is_end_of_feed(const audio::AudioChunk& c) { return c.sample_rate == 0 && c.data.empty(); }

std::string path_text(const fs::path& p) { return shared::utf8_lossy(p.native()); }

// What an encoded second takes (192 kbit/s AAC), and room kept beyond it for the container.
constexpr std::uintmax_t ENCODED_BYTES_PER_SECOND = 24000;
constexpr std::uintmax_t ENCODE_ROOM_BYTES = 1 << 20;

std::optional<std::uintmax_t> free_bytes_at(const fs::path& dir) {
    std::error_code ec;
    const auto info = fs::space(dir, ec);
    if (ec) return std::nullopt;
    return info.available;
}

// Why `dir` takes no more: a read-only folder is no full disk, and the user fixes each one
// differently.
const char* storage_cause(const fs::path& dir, double held_seconds) {
    const auto needed = static_cast<std::size_t>(held_seconds * ENCODED_BYTES_PER_SECOND) + (64 << 10);
    switch (platform_base::fs::folder_write_refusal(dir, std::min<std::size_t>(needed, ENCODE_ROOM_BYTES))) {
        case platform_base::fs::WriteRefusal::NoSpace: return "no_space";
        case platform_base::fs::WriteRefusal::Permission: return "permission";
        case platform_base::fs::WriteRefusal::Other: return "other";
        case platform_base::fs::WriteRefusal::None: break;
    }
    const auto free = free_bytes_at(dir);
    return free && *free < needed + ENCODE_ROOM_BYTES ? "no_space" : "other";
}

struct StorageState {
    const char* cause = "other";
    double held_seconds = 0;
    std::uint64_t held_bytes = 0;
};

nlohmann::ordered_json storage_payload(const char* phase, const fs::path& folder, std::optional<std::uintmax_t> free,
                                       const StorageState& state, const std::optional<fs::path>& fallback = std::nullopt) {
    nlohmann::ordered_json j;
    j["phase"] = phase;
    j["folder"] = path_text(folder);
    j["free_bytes"] = free ? nlohmann::ordered_json(*free) : nlohmann::ordered_json(nullptr);
    j["held_seconds"] = state.held_seconds;
    j["fallback_file"] = fallback ? nlohmann::ordered_json(path_text(*fallback)) : nlohmann::ordered_json(nullptr);
    j["cause"] = state.cause;
    j["held_bytes"] = state.held_bytes;
    return j;
}

// The copy of transcripts.json beside the audio that went elsewhere: the first fallback that
// takes it. None when none does.
std::optional<fs::path> write_transcript_elsewhere(const std::vector<fs::path>& places, const fs::path& meeting,
                                                   const std::string& bytes, std::size_t count) {
    for (const auto& place : places) {
        const auto folder = place / meeting.filename();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) continue;
        if (recording_files::write_transcripts_file_text(folder, bytes, count)) return folder;
    }
    return std::nullopt;
}

// While checkpoints fail: the held audio is written again once the disk has room for it,
// without waiting for the next regular checkpoint. A failed retry waits for more room.
class HeldAudioRetry {
public:
    bool due(const fs::path& dir, double held_seconds) {
        const auto free = free_bytes_at(dir);
        if (!free) return false;
        const auto needed = static_cast<std::uintmax_t>(held_seconds * ENCODED_BYTES_PER_SECOND) + ENCODE_ROOM_BYTES;
        if (*free < needed || (has_failed_ && *free <= failed_at_)) return false;
        attempted_at_ = *free;
        return true;
    }
    void failed() {
        failed_at_ = attempted_at_;
        has_failed_ = true;
    }
    void reset() { has_failed_ = false; }

private:
    // A flag beside the figure rather than an optional: gcc's optimiser warns that an optional
    // integer may be read uninitialised here.
    std::uintmax_t attempted_at_ = 0;
    std::uintmax_t failed_at_ = 0;
    bool has_failed_ = false;
};

}  // namespace

std::vector<fs::path> unsaved_recordings_roots() {
    std::vector<fs::path> out;
    if (auto data = database::resolve_app_data_dir()) out.push_back(*data / UNSAVED_RECORDINGS_FOLDER);
    fs::path state;
    if (auto xdg = platform::env_utf8("XDG_STATE_HOME"); xdg && fs::path(*xdg).is_absolute()) state = *xdg;
    else if (auto home = platform::env_utf8("HOME"); home && fs::path(*home).is_absolute())
        state = fs::path(*home) / ".local" / "state";
    if (!state.empty()) out.push_back(state / database::APP_IDENTIFIER / UNSAVED_RECORDINGS_FOLDER);
    return out;
}

// metadata.json while recording. Recovery relies on the file only once an audio checkpoint
// exists, so until the first audio reaches the checkpoint saver a write is visible at once and
// flushed to the disk on the "metadata-json-sync" thread, off the start's path; that audio
// waits for the flushes queued so far (guard). From then on each write is a whole durable
// replacement (flushed before the rename) run on that thread, so a crash never finds a torn
// file. The thread keeps the writes' order; flush waits for all of them.
class MetadataFiles {
public:
    ~MetadataFiles() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();  // the queued flushes still run
    }

    // A new folder: its writes are visible at once again until the next guard.
    void begin_folder() {
        std::lock_guard lock(mutex_);
        guarded_ = false;
    }

    Result<void> write(const fs::path& folder, const recording_files::RecordingMetadata& metadata) {
        const auto target = folder / recording_files::METADATA_FILE;
        auto text = recording_files::metadata_json_text(metadata);
        std::lock_guard lock(mutex_);
        if (guarded_) {
            enqueue(Job{target, std::move(text)});
            return {};
        }
        if (auto ok = platform_base::fs::replace_file_unsynced(target, text); !ok) return ok;
        enqueue(Job{target, std::nullopt});
        return {};
    }

    void guard() {
        std::unique_lock lock(mutex_);
        guarded_ = true;
        wait_for(lock, queued_);
    }

    void flush() {
        std::unique_lock lock(mutex_);
        wait_for(lock, queued_);
    }

private:
    struct Job {
        fs::path target;
        std::optional<std::string> text;  // none: only the flush of a file already in place
    };

    void enqueue(Job job) {
        jobs_.push_back(std::move(job));
        ++queued_;
        if (!thread_.joinable()) thread_ = runtime::spawn_named_thread("metadata-json-sync", [this] { run(); });
        cv_.notify_all();
    }

    void wait_for(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
        cv_.wait(lock, [&] { return done_ >= ticket; });
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            auto ok = job.text ? platform_base::fs::write_file_atomic(job.target, *job.text)
                               : platform_base::fs::sync_file_and_folder(job.target);
            if (!ok) log_warn(LOG_TARGET, "Failed to update metadata with device info: {}", ok.error().message);
            {
                std::lock_guard lock(mutex_);
                ++done_;
            }
            cv_.notify_all();
        }
    }

    std::mutex mutex_;  // the fields below
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::uint64_t queued_ = 0;
    std::uint64_t done_ = 0;
    bool guarded_ = false;
    bool closing_ = false;
    std::jthread thread_;
};

struct RecordingSaver::Shared {
    MetadataFiles metadata_files;

    mutable std::mutex segments_mutex;
    recording_files::LiveTranscriptFile transcript;
    std::atomic<bool> saving_active{false};
    // This recording put lines or audio in a fallback folder: only then is a copy there removed
    // once the meeting folder holds everything (another recording of the same folder name may
    // keep its own there).
    std::atomic<bool> wrote_elsewhere{false};

    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool accumulation_done = true;

    std::vector<TranscriptSegment> copy_segments() const {
        std::lock_guard lock(segments_mutex);
        return transcript.segments();
    }
    // transcripts.json's bytes for now into `out`; the segment count.
    std::size_t transcript_file_text(std::string& out) const {
        std::lock_guard lock(segments_mutex);
        transcript.file_text(out, time::now());
        return transcript.segments().size();
    }
};

struct RecordingSaver::AudioSaverSlot {
    explicit AudioSaverSlot(IncrementalAudioSaver s) : saver(std::move(s)) {}
    std::mutex m;  // held across add_chunk (checkpoint encoding included) and finalize
    IncrementalAudioSaver saver;
};

// Dropping it closes the request channel first, then waits for the thread.
struct RecordingSaver::TranscriptWriter {
    runtime::Sender<std::monostate> requests;
    std::jthread thread;
    ~TranscriptWriter() {
        requests = runtime::Sender<std::monostate>();
        if (thread.joinable()) thread.join();
    }
};

std::string format_duration_label(std::optional<double> seconds) {
    if (!seconds) return "None";
    return fmt::format("{:.1f}s", *seconds);
}

TranscriptSegment segment_from_update(const shared::TranscriptUpdate& u) {
    // Partial text comes untrimmed; a saved line never begins or ends with white space.
    return TranscriptSegment{.id = fmt::format("seg_{}", u.sequence_id),
                             .text = std::string(shared::trim_unicode_whitespace(u.text)),
                             .audio_start_time = u.audio_start_time,
                             .audio_end_time = u.audio_end_time,
                             .duration = u.duration,
                             .display_time = u.timestamp,
                             .confidence = u.confidence,
                             .sequence_id = u.sequence_id,
                             .translation = {}};
}

RecordingSaver::RecordingSaver(RecordingSaverConfig config)
    : config_(std::move(config)), shared_(std::make_shared<Shared>()) {
    if (config_.fallback_folders.empty()) config_.fallback_folders = unsaved_recordings_roots();
    if (!(config_.held_audio_limit_seconds > 0))
        config_.held_audio_limit_seconds =
            platform::test_control::held_audio_limit_override().value_or(HELD_AUDIO_LIMIT_SECONDS);
    if (config_.checkpoint_seconds == 0)
        config_.checkpoint_seconds = platform::test_control::checkpoint_seconds_override().value_or(0);
}

RecordingSaver::~RecordingSaver() {
    end_writer();
    end_accumulation(std::chrono::milliseconds(0));
}

void RecordingSaver::set_meeting_name(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    meeting_name_ = std::move(name);
}

std::optional<fs::path> RecordingSaver::meeting_folder() const {
    std::lock_guard lock(mutex_);
    return meeting_folder_;
}

std::optional<recording_files::RecordingMetadata> RecordingSaver::metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
}

std::vector<TranscriptSegment> RecordingSaver::segments() const { return shared_->copy_segments(); }

void RecordingSaver::end_writer() {
    std::unique_ptr<TranscriptWriter> writer;
    {
        std::lock_guard lock(mutex_);
        writer = std::move(transcript_writer_);
    }
    writer.reset();
}

// Queues the end-of-feed marker behind the audio already sent and waits up to `bound` for the
// thread to reach it; past the bound the rest is discarded.
void RecordingSaver::end_accumulation(std::chrono::milliseconds bound, const std::optional<runtime::CancelFlag>& cancel) {
    std::optional<runtime::Sender<audio::AudioChunk>> feed;
    {
        std::lock_guard lock(mutex_);
        feed = std::exchange(feed_, std::nullopt);
    }
    if (feed) {
        (void)feed->send(end_of_feed());
        feed.reset();
    }
    {
        std::unique_lock lock(shared_->done_mutex);
        if (!shared_->done_cv.wait_for(lock, bound, [&] { return shared_->accumulation_done; }) && bound.count() > 0)
            log_warn(LOG_TARGET, "Audio still queued after {} ms at stop; the rest is discarded", bound.count());
    }
    shared_->saving_active = false;
    if (cancel && accumulation_.joinable()) {
        // The thread may sit in a checkpoint encode. The flag has no wake-up of its own, so it
        // is looked at as often as the child runner looks at it.
        std::unique_lock lock(shared_->done_mutex);
        while (!shared_->done_cv.wait_for(lock, CANCEL_LOOK_INTERVAL, [&] { return shared_->accumulation_done; })) {
            if (cancel->is_cancelled()) {
                log_warn(LOG_TARGET, "Save cancelled while a checkpoint was being encoded; ending the encode");
                checkpoint_cancel_.cancel();
                break;
            }
        }
    }
    if (accumulation_.joinable()) accumulation_.join();
}

Result<runtime::Sender<audio::AudioChunk>> RecordingSaver::start(bool save_audio, const fs::path& recordings_dir) {
    if (save_audio) log_info(LOG_TARGET, "Initializing incremental audio saver for recording (auto-save ENABLED)");
    else log_info(LOG_TARGET, "Starting recording without audio saving (auto-save DISABLED - transcripts only)");

    end_accumulation(std::chrono::milliseconds(0));  // an earlier run's thread
    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();

    std::optional<std::string> name;
    {
        std::lock_guard lock(mutex_);
        name = meeting_name_;
    }
    if (name) {
        if (auto ok = init_incremental_saver(recordings_dir, *name, save_audio); !ok) return std::move(ok).error();
        if (save_audio) log_info(LOG_TARGET, "Successfully initialized meeting folder with checkpoints");
        else log_info(LOG_TARGET, "Successfully initialized meeting folder (transcripts only)");
    }

    std::shared_ptr<AudioSaverSlot> slot;
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        slot = audio_saver_;
        feed_ = tx;
        folder = meeting_folder_.value_or(fs::path());
    }
    audio_not_saved_ = false;
    shared_->wrote_elsewhere = false;
    auto* bus = config_.bus ? config_.bus : &runtime::EventBus::global();
    shared_->saving_active = true;
    {
        std::lock_guard lock(shared_->done_mutex);
        shared_->accumulation_done = false;
    }
    accumulation_ = runtime::spawn_named_thread(
        "recording-saver", [save_audio, rx = std::move(rx), shared = shared_, slot, folder, bus,
                            places = config_.fallback_folders, limit = config_.held_audio_limit_seconds]() mutable {
            log_info(LOG_TARGET, "Recording saver accumulation task started (save_audio: {})", save_audio);
            std::uint64_t chunks = 0, samples = 0;
            bool guarded = false;
            bool failing = false;  // since the last checkpoint failed, until what is held is written
            HeldAudioRetry retry;
            StorageState storage;
            double told_held = 0;                 // held seconds the last "failing" notice gave
            std::optional<fs::path> spilled_to;  // where audio past the bound went
            auto tell_failing = [&](const IncrementalAudioSaver& saver) {
                storage.held_seconds = saver.buffered_seconds();
                storage.held_bytes = saver.buffered_bytes();
                told_held = storage.held_seconds;
                bus->emit(RECORDING_STORAGE_EVENT, storage_payload("failing", folder,
                                                                   free_bytes_at(saver.checkpoints_dir()), storage,
                                                                   spilled_to));
            };
            while (auto chunk = rx.receive()) {
                if (is_end_of_feed(*chunk) || !shared->saving_active) break;
                ++chunks;
                samples += chunk->data.size();
                if (!save_audio) continue;
                if (!slot) {
                    log_error(LOG_TARGET, "Incremental saver not available while accumulating");
                    continue;
                }
                // No checkpoint before its metadata.json is on the disk.
                if (!std::exchange(guarded, true)) shared->metadata_files.guard();
                std::lock_guard lock(slot->m);
                auto& saver = slot->saver;
                const auto saved_before = saver.checkpoint_count();
                auto ok = saver.add_chunk(std::move(chunk->data));
                if (!ok) log_error(LOG_TARGET, "Failed to add chunk to incremental saver: {}", ok.error().message);
                if (failing && ok && saver.checkpoint_count() == saved_before &&
                    retry.due(saver.checkpoints_dir(), saver.buffered_seconds())) {
                    ok = saver.write_held();
                    if (!ok) {
                        retry.failed();
                        log_warn(LOG_TARGET, "Held audio still not written: {}", ok.error().message);
                    }
                }
                if (!ok && !failing) {
                    failing = true;
                    storage.cause = storage_cause(saver.checkpoints_dir(), saver.buffered_seconds());
                    tell_failing(saver);
                } else if (ok && failing && saver.checkpoint_count() > saved_before) {
                    failing = false;
                    retry.reset();
                    spilled_to.reset();
                    log_info(LOG_TARGET, "Held audio written; checkpoints are saved again");
                    bus->emit(RECORDING_STORAGE_EVENT, storage_payload("resumed", folder,
                                                                       free_bytes_at(saver.checkpoints_dir()),
                                                                       StorageState{storage.cause, 0.0, 0}));
                } else if (failing && saver.buffered_seconds() >= limit) {
                    // Memory for a folder that takes nothing stays bounded: the held audio becomes
                    // a checkpoint in the first fallback that takes it.
                    const auto before = saver.checkpoint_count();
                    for (const auto& place : places) {
                        if (auto held = saver.write_held_in(place / folder.filename()); held) {
                            spilled_to = place / folder.filename();
                            shared->wrote_elsewhere = true;
                            break;
                        } else {
                            log_warn(LOG_TARGET, "Held audio not written to '{}' either: {}", place.string(),
                                     held.error().message);
                        }
                    }
                    if (saver.checkpoint_count() > before) {
                        log_warn(LOG_TARGET, "⚠️ Held audio of '{}' written to '{}'", folder.string(), spilled_to->string());
                        tell_failing(saver);
                    }
                } else if (failing && saver.buffered_seconds() >= told_held + HELD_AUDIO_NOTICE_STEP_SECONDS) {
                    tell_failing(saver);
                }
                // Calm until the next one, 30 s of audio away: what the threads freed meanwhile
                // goes back to the system instead of staying with the heap.
                if (saver.checkpoint_count() > saved_before) platform::return_free_heap_memory();
            }
            log_info(LOG_TARGET, "Recording saver accumulation task ended — 收到 {} 个音频块 / {} 个采样点（{:.1f}s），save_audio={}",
                     chunks, samples, static_cast<double>(samples) / SAVED_SAMPLE_RATE, save_audio);
            {
                std::lock_guard lock(shared->done_mutex);
                shared->accumulation_done = true;
            }
            shared->done_cv.notify_all();
        });
    return std::move(tx);
}

Result<void> RecordingSaver::init_incremental_saver(const fs::path& recordings_dir, const std::string& meeting_name,
                                                    bool save_audio) {
    auto folder = recording_files::create_meeting_folder(recordings_dir, LIVE_FOLDER_NAME, save_audio);
    if (!folder) return std::move(folder).error();

    if (save_audio) {
        auto saver = IncrementalAudioSaver::create(*folder, SAVED_SAMPLE_RATE, config_.ffmpeg, config_.checkpoint_check,
                                                   config_.checkpoint_seconds);
        if (!saver) return std::move(saver).error();
        checkpoint_cancel_.reset();  // a new recording; an earlier cancelled save is done with
        saver->set_checkpoint_cancel(checkpoint_cancel_);
        auto slot = std::make_shared<AudioSaverSlot>(std::move(*saver));
        {
            std::lock_guard lock(mutex_);
            audio_saver_ = std::move(slot);
        }
        log_info(LOG_TARGET, "✅ Incremental audio saver initialized for meeting: {}", meeting_name);
    } else {
        log_info(LOG_TARGET, "⚠️  Skipped incremental audio saver (auto-save disabled)");
    }

    recording_files::RecordingMetadata metadata{
        .version = "1.0",
        .meeting_id = std::nullopt,
        .meeting_name = meeting_name,
        .created_at = time::rfc3339_utc(time::now()),
        .completed_at = std::nullopt,
        .duration_seconds = std::nullopt,
        .devices = {},
        .audio_file = save_audio ? JOINED_AUDIO_FILE : "",
        .transcript_file = recording_files::TRANSCRIPTS_FILE,
        .sample_rate = SAVED_SAMPLE_RATE,
        .status = "recording",
    };
    shared_->metadata_files.begin_folder();
    if (auto ok = shared_->metadata_files.write(*folder, metadata); !ok) return ok;
    {
        std::lock_guard lock(mutex_);
        meeting_folder_ = *folder;
        metadata_ = std::move(metadata);
    }

    end_writer();
    auto [tx, rx] = runtime::make_channel<std::monostate>();
    auto writer = std::make_unique<TranscriptWriter>();
    writer->requests = std::move(tx);
    writer->thread = runtime::spawn_named_thread(
        "transcript-json-writer", [rx = std::move(rx), shared = shared_, folder = *folder,
                                   delay = config_.write_delay, clock = config_.clock,
                                   places = config_.fallback_folders]() mutable {
            // One write per burst: the first request opens a window, the ones inside it join it.
            // The file's bytes go to one buffer whose room the next write reuses.
            std::string file_bytes;
            while (rx.receive()) {
                const auto deadline = clock->now() + delay;
                for (;;) {
                    auto got = rx.receive_until(deadline, *clock);
                    if (got.closed()) return;  // the stop path makes the final write
                    if (got.timed_out()) break;
                }
                const auto count = shared->transcript_file_text(file_bytes);
                if (auto ok = recording_files::write_transcripts_file_text(folder, file_bytes, count); !ok) {
                    log_warn(LOG_TARGET, "增量写 transcripts.json 失败: {}", ok.error().message);
                    // The lines go where the audio goes rather than nowhere.
                    if (write_transcript_elsewhere(places, folder, file_bytes, count)) shared->wrote_elsewhere = true;
                    else log_warn(LOG_TARGET, "transcripts.json not written to a fallback folder either");
                }
            }
        });
    std::lock_guard lock(mutex_);
    transcript_writer_ = std::move(writer);
    return {};
}

void RecordingSaver::update_device_metadata(std::optional<std::string> microphone,
                                            std::optional<std::string> system_audio) {
    std::lock_guard lock(mutex_);
    if (!metadata_) return;
    metadata_->devices = {std::move(microphone), std::move(system_audio)};
    if (!meeting_folder_) return;
    if (auto ok = shared_->metadata_files.write(*meeting_folder_, *metadata_); !ok)
        log_warn(LOG_TARGET, "Failed to update metadata with device info: {}", ok.error().message);
}

void RecordingSaver::add_segment(TranscriptSegment segment) {
    {
        std::lock_guard lock(shared_->segments_mutex);
        auto& transcript = shared_->transcript;
        const std::string id = segment.id;
        const auto seq = segment.sequence_id;
        if (!transcript.store(std::move(segment)))
            log_info(LOG_TARGET, "Updated transcript segment {} (seq: {}) - total segments: {}", id, seq,
                     transcript.segments().size());
        else
            log_info(LOG_TARGET, "Added new transcript segment {} (seq: {}) - total segments: {}", id, seq,
                     transcript.segments().size());
    }
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(mutex_);
        if (transcript_writer_) {
            (void)transcript_writer_->requests.send(std::monostate{});
            return;
        }
        folder = meeting_folder_;
    }
    if (folder) {
        if (auto ok = write_transcripts(*folder); !ok)
            log_warn(LOG_TARGET, "Failed to write incremental transcript update: {}", ok.error().message);
    }
}

Result<void> RecordingSaver::write_transcripts(const fs::path& folder) {
    std::string bytes;
    const auto count = shared_->transcript_file_text(bytes);
    if (auto ok = recording_files::write_transcripts_file_text(folder, bytes, count); !ok) {
        if (auto elsewhere = write_transcript_elsewhere(config_.fallback_folders, folder, bytes, count)) {
            shared_->wrote_elsewhere = true;
            log_warn(LOG_TARGET, "⚠️ transcripts.json of '{}' written to '{}' instead", folder.string(),
                     elsewhere->string());
        }
        return ok;
    }
    log_info(LOG_TARGET, "✅ Successfully wrote transcripts.json with {} segments", count);
    return {};
}

Result<std::optional<std::string>> RecordingSaver::stop_and_save(std::optional<double> duration_seconds,
                                                                 const std::optional<runtime::CancelFlag>& cancel) {
    log_info(LOG_TARGET, "Stopping recording saver");
    end_writer();
    // Audio queued behind a checkpoint encode still belongs to the recording.
    end_accumulation(config_.drain_bound, cancel);
    // The recording's metadata.json is on the disk before the save reports anything, and no
    // queued write lands after the completed one.
    shared_->metadata_files.flush();

    {
        std::lock_guard lock(shared_->segments_mutex);
        shared_->transcript.fill_translations(translation::cached_translation);
    }

    std::shared_ptr<AudioSaverSlot> slot;
    std::optional<fs::path> folder;
    std::optional<recording_files::RecordingMetadata> metadata;
    std::optional<std::string> name;
    {
        std::lock_guard lock(mutex_);
        slot = audio_saver_;
        folder = meeting_folder_;
        metadata = metadata_;
        name = meeting_name_;
    }

    if (!slot) {
        if (folder) {
            if (auto ok = write_transcripts(*folder); !ok)
                log_warn(LOG_TARGET, "Failed to write final transcripts (translations): {}", ok.error().message);
        }
        log_info(LOG_TARGET, "⚠️  No audio saver initialized (auto-save was disabled) - skipping audio finalization");
        log_info(LOG_TARGET, "✅ Transcripts and metadata already saved incrementally");
        return std::optional<std::string>{};
    }

    fs::path audio_path;
    double saved_seconds = 0.0;
    {
        std::lock_guard lock(slot->m);
        auto joined = slot->saver.finalize(cancel);
        const bool nothing_recorded = !joined && slot->saver.checkpoint_count() == 0 && slot->saver.buffered_samples() == 0;
        if (!joined && folder && !nothing_recorded && !(cancel && cancel->is_cancelled())) {
            // The meeting folder took no more: the audio goes somewhere else rather than nowhere.
            const auto free = free_bytes_at(*folder);
            const double held = slot->saver.buffered_seconds();
            const StorageState storage{storage_cause(*folder, held), held, slot->saver.buffered_bytes()};
            std::optional<fs::path> fallback;
            for (const auto& place : config_.fallback_folders) {
                shared_->wrote_elsewhere = true;  // even a failed attempt may leave a part there
                auto saved = slot->saver.finalize_into(place / folder->filename(), cancel);
                if (saved) {
                    fallback = *saved;
                    break;
                }
                log_error(LOG_TARGET, "Audio not saved in '{}' either: {}", place.string(), saved.error().message);
            }
            if (fallback) log_warn(LOG_TARGET, "⚠️ Audio of '{}' saved to '{}' instead", folder->string(), fallback->string());
            audio_not_saved_ = true;
            auto& bus = config_.bus ? *config_.bus : runtime::EventBus::global();
            bus.emit(RECORDING_STORAGE_EVENT, storage_payload("stop", *folder, free, storage, fallback));
        }
        if (!joined) {
            const auto text = joined.error().message;
            log_error(LOG_TARGET, "❌ Failed to finalize incremental saver: {}", text);
            // The text with its late translations is kept; metadata stays "recording" so the
            // checkpoints are recovered at the next start.
            if (folder) {
                if (auto ok = write_transcripts(*folder); !ok)
                    log_warn(LOG_TARGET, "Failed to write final transcripts (translations): {}", ok.error().message);
            }
            return Error{joined.error().kind, "Failed to finalize audio: " + text};
        }
        audio_path = *joined;
        saved_seconds = slot->saver.saved_seconds();
        log_info(LOG_TARGET, "✅ Successfully finalized audio: {}", audio_path.string());
    }

    if (folder) {
        if (auto ok = write_transcripts(*folder); !ok) {
            log_error(LOG_TARGET, "❌ Failed to write final transcripts: {}", ok.error().message);
            return Error{ok.error().kind, "Failed to save transcripts: " + ok.error().message};
        }
        const auto transcript = *folder / recording_files::TRANSCRIPTS_FILE;
        std::error_code ec;
        if (!fs::exists(transcript, ec)) {
            log_error(LOG_TARGET, "❌ Transcript file was not created at: {}", transcript.string());
            return Error{ErrorKind::Io, "Transcript file verification failed"};
        }
        log_info(LOG_TARGET, "✅ Transcripts saved and verified at: {}", transcript.string());
    }

    if (metadata && folder) {
        // The saved audio's own length first: the recording's active time counts from before
        // the streams delivered anything and runs longer than what was saved. Of a file that
        // plays, the samples it was given: its length also counts the last frame's padding,
        // which a merge must not take for recorded audio.
        std::optional<double> duration;
        if (auto probed = persistence::get_audio_duration(path_text(audio_path)); probed && *probed > 0) {
            duration = saved_seconds > 0 ? saved_seconds : *probed;
        } else if (duration_seconds && *duration_seconds > 0) {
            duration = duration_seconds;
        } else {
            std::lock_guard lock(shared_->segments_mutex);
            const auto& segments = shared_->transcript.segments();
            if (!segments.empty() && segments.back().audio_end_time > 0) duration = segments.back().audio_end_time;
        }
        auto completed = *metadata;
        completed.status = "completed";
        completed.completed_at = time::rfc3339_utc(time::now());
        completed.duration_seconds = duration;
        if (auto ok = recording_files::write_metadata_json(*folder, completed); !ok) {
            log_error(LOG_TARGET, "❌ Failed to update metadata to completed: {}", ok.error().message);
            return Error{ok.error().kind, "Failed to update metadata: " + ok.error().message};
        }
        log_info(LOG_TARGET, "✅ Metadata updated with duration: {}", format_duration_label(duration));
    }

    const std::string audio_text = path_text(audio_path);
    nlohmann::ordered_json payload;  // keys in ascending order
    payload["audio_file"] = audio_text;
    payload["meeting_folder"] = folder ? nlohmann::ordered_json(path_text(*folder)) : nlohmann::ordered_json(nullptr);
    payload["meeting_name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
    payload["transcript_file"] = folder ? nlohmann::ordered_json(path_text(*folder / recording_files::TRANSCRIPTS_FILE))
                                        : nlohmann::ordered_json(nullptr);
    auto& bus = config_.bus ? *config_.bus : runtime::EventBus::global();
    bus.emit(RECORDING_SAVED_EVENT, payload);

    // Saved whole in the meeting folder: what was kept elsewhere while it took no more is
    // only a copy now.
    if (folder && shared_->wrote_elsewhere) {
        for (const auto& place : config_.fallback_folders) {
            std::error_code ec;
            fs::remove_all(place / folder->filename(), ec);
        }
    }
    {
        std::lock_guard lock(shared_->segments_mutex);
        shared_->transcript.clear();
    }
    return std::optional<std::string>(audio_text);
}

}  // namespace ql::persistence
