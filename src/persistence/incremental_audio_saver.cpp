#include "persistence/incremental_audio_saver.h"

#include <span>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "platform/process/child_process.h"
#include "persistence/ffmpeg/audio_duration.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "recording_files/meeting_folder.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::incremental_saver";
namespace fs = std::filesystem;
namespace proc = platform::process;

Error io_error(std::string message) { return Error{ErrorKind::Io, std::move(message)}; }

// The hidden file the join writes before it replaces the output: ".audio.joining.mp4".
fs::path joining_path(const fs::path& output) {
    // Appended piece by piece: g++ 12 sees a false overlap in `"." + string` at -O3 (-Wrestrict).
    std::string name = ".";
    name += output.stem().string();
    name += ".joining";
    name += output.extension().string();
    return output.parent_path() / name;
}

// AAC frames round a file's length up; less than this short of its audio is complete.
constexpr double ENCODED_LENGTH_SLACK_SECONDS = 0.05;

}  // namespace

Result<void> check_encoded_audio(const fs::path& file, double seconds) {
    auto spanned = persistence::read_packet_seconds(file, "mp4");
    if (!spanned) return Error{ErrorKind::Io, fmt::format("'{}' is unreadable: {}", file.string(), spanned.error().message)};
    if (*spanned + ENCODED_LENGTH_SLACK_SECONDS < seconds)
        return Error{ErrorKind::Io,
                     fmt::format("'{}' holds {:.2f}s of {:.2f}s of audio", file.string(), *spanned, seconds)};
    return {};
}

std::string checkpoint_file_name(std::uint32_t n) { return fmt::format("audio_chunk_{:03}.mp4", n); }

Result<std::string> concat_list_line(const fs::path& path) {
    const std::string text = platform::short_path_string(path);
    if (text.find_first_of("\r\n") != std::string::npos)
        return Error{ErrorKind::InvalidInput, fmt::format("Checkpoint path holds a line break: {}", text)};
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\'') escaped += "'\\''";
        else escaped += c;
    }
    return "file '" + escaped + "'\n";
}

std::vector<fs::directory_entry> collect_mp4_entries(fs::directory_iterator listing) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".mp4") out.push_back(*it);
    }
    return out;
}

Result<IncrementalAudioSaver> IncrementalAudioSaver::create(const fs::path& meeting_folder, std::uint32_t sample_rate,
                                                            FfmpegLocator ffmpeg, CheckpointCheck check,
                                                            std::uint32_t checkpoint_seconds) {
    const auto dir = meeting_folder / recording_files::CHECKPOINTS_DIR;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec)))
        return Error{ErrorKind::NotFound, fmt::format("Checkpoints directory does not exist: {}", dir.string())};
    IncrementalAudioSaver saver;
    saver.checkpoints_dir_ = dir;
    saver.meeting_folder_ = meeting_folder;
    saver.sample_rate_ = sample_rate;
    saver.checkpoint_threshold_ =
        static_cast<std::uint64_t>(sample_rate) * (checkpoint_seconds ? checkpoint_seconds : CHECKPOINT_SECONDS);
    saver.next_attempt_at_ = saver.checkpoint_threshold_;
    saver.buffered_.reserve(saver.checkpoint_threshold_ + sample_rate);  // a block past the threshold fits
    saver.ffmpeg_ = std::move(ffmpeg);
    saver.check_ = check ? std::move(check) : CheckpointCheck(check_encoded_audio);
    return saver;
}

void IncrementalAudioSaver::clear_buffer() {
    // After failed checkpoints the buffer held more than one threshold: that room goes back.
    if (buffered_.capacity() > 2 * (checkpoint_threshold_ + sample_rate_)) {
        std::vector<float>().swap(buffered_);
        buffered_.reserve(checkpoint_threshold_ + sample_rate_);
    }
    buffered_.clear();
    buffered_blocks_ = 0;
    buffered_samples_ = 0;
    next_attempt_at_ = checkpoint_threshold_;
}

Result<void> IncrementalAudioSaver::add_chunk(std::vector<float> block) {
    buffered_.insert(buffered_.end(), block.begin(), block.end());
    buffered_samples_ += block.size();
    ++buffered_blocks_;
    if (buffered_samples_ < next_attempt_at_) return {};
    if (auto ok = save_checkpoint(); !ok) {
        // Re-encoding the whole buffer on every block would stall the feed; wait for more.
        next_attempt_at_ = buffered_samples_ + checkpoint_threshold_;
        return ok;
    }
    clear_buffer();
    return {};
}

Result<void> IncrementalAudioSaver::write_held() {
    if (buffered_blocks_ == 0) return {};
    if (auto ok = save_checkpoint(); !ok) return ok;
    clear_buffer();
    return {};
}

Result<void> IncrementalAudioSaver::write_held_in(const fs::path& folder) {
    if (buffered_blocks_ == 0) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_error(fmt::format("create '{}': {}", folder.string(), ec.message()));
    if (auto ok = save_checkpoint_in(folder); !ok) return ok;
    clear_buffer();
    return {};
}

void IncrementalAudioSaver::remove_checkpoint_files() {
    std::error_code ec;
    for (const auto& file : checkpoint_files_) fs::remove(file, ec);
}

Result<void> IncrementalAudioSaver::save_checkpoint() { return save_checkpoint_in(checkpoints_dir_); }

Result<void> IncrementalAudioSaver::save_checkpoint_in(const fs::path& dir) {
    const std::span<const float> samples(buffered_);
    if (samples.empty()) {
        log_warn(LOG_TARGET, "Attempted to save empty checkpoint, skipping");
        return {};
    }
    const auto path = dir / checkpoint_file_name(checkpoint_count_);
    // A crash or failure mid-encode leaves only the ".part", never a broken numbered file
    // that a later join would take; a leftover ".part" would make ffmpeg ask before writing.
    auto part = path;
    part += ".part";
    std::error_code ec;
    fs::remove(part, ec);
    if (auto ok = encode_audio(samples, sample_rate_, 1, part, {.ffmpeg = ffmpeg_, .cancel = cancel_}); !ok) {
        fs::remove(part, ec);
        return ok;
    }
    const double seconds = static_cast<double>(samples.size()) / sample_rate_;
    if (auto complete = check_(part, seconds); !complete) {
        // Its space goes back at once: on a full disk that may be what the next one needs.
        fs::remove(part, ec);
        log_error(LOG_TARGET, "Checkpoint {} not saved, the encoded file is incomplete: {}", checkpoint_count_ + 1,
                  complete.error().message);
        return Error{ErrorKind::Io, "Checkpoint not saved: " + complete.error().message};
    }
    fs::rename(part, path, ec);
    if (ec) {
        auto error = io_error(fmt::format("rename '{}': {}", part.string(), ec.message()));
        fs::remove(part, ec);
        return error;
    }
    ++checkpoint_count_;
    checkpoint_files_.push_back(path);
    saved_samples_ += samples.size();
    log_info(LOG_TARGET, "Saved checkpoint {}: {:.2f}s of audio ({} samples)", checkpoint_count_,
             static_cast<float>(seconds), samples.size());
    return {};
}

Result<fs::path> IncrementalAudioSaver::finalize(const std::optional<runtime::CancelFlag>& cancel) {
    cancel_ = cancel;
    log_info(LOG_TARGET, "Finalizing incremental recording...");
    if (buffered_blocks_ != 0) {
        log_info(LOG_TARGET, "Saving final checkpoint with remaining {} chunks", buffered_blocks_);
        if (auto ok = save_checkpoint(); !ok) return std::move(ok).error();
        clear_buffer();
    }
    if (checkpoint_count_ == 0) {
        const double rate = sample_rate_;
        log_error(LOG_TARGET, "❌ 音频检查点数为 0（无法合并）：buffer 残留 {} 块 / {} 采样点（{:.2f}s），阈值 {} 采样点（{:.0f}s）",
                  buffered_blocks_, buffered_samples_, static_cast<double>(buffered_samples_) / rate,
                  checkpoint_threshold_, static_cast<double>(checkpoint_threshold_) / rate);
        return Error{ErrorKind::NotFound, "No audio checkpoints to merge - recording may have failed"};
    }
    const auto output = meeting_folder_ / JOINED_AUDIO_FILE;
    if (auto ok = merge_checkpoints(output, cancel); !ok) return std::move(ok).error();

    log_info(LOG_TARGET, "Cleaning up {} checkpoint files", checkpoint_count_);
    remove_checkpoint_files();  // those held elsewhere while the meeting folder was full too
    std::error_code ec;
    fs::remove_all(checkpoints_dir_, ec);
    if (ec) log_warn(LOG_TARGET, "Failed to clean up checkpoints directory: {}", ec.message());
    log_info(LOG_TARGET, "Finalized recording: {}", output.string());
    return output;
}

Result<void> IncrementalAudioSaver::merge_checkpoints(const fs::path& output,
                                                      const std::optional<runtime::CancelFlag>& cancel) {
    return merge_listed_in(checkpoints_dir_, output, cancel);
}

Result<void> IncrementalAudioSaver::merge_listed_in(const fs::path& list_dir, const fs::path& output,
                                                    const std::optional<runtime::CancelFlag>& cancel) {
    log_info(LOG_TARGET, "Merging {} checkpoints into final audio file...", checkpoint_count_);
    const auto list_path = list_dir / CONCAT_LIST_FILE;
    std::string list;
    for (std::uint32_t n = 0; n < checkpoint_count_; ++n) {
        const auto& path = checkpoint_files_[n];
        std::error_code ec;
        if (!fs::exists(path, ec))
            return Error{ErrorKind::NotFound, fmt::format("Checkpoint file missing: {}", path.string())};
        const auto canonical = fs::canonical(path, ec);
        if (ec) return io_error(fmt::format("canonicalize '{}': {}", path.string(), ec.message()));
        auto line = concat_list_line(canonical);
        if (!line) return std::move(line).error();
        list += *line;
    }
    if (auto ok = platform_base::fs::write_file_atomic(list_path, list); !ok) return ok;

    const auto ffmpeg = locate_ffmpeg(ffmpeg_);
    if (!ffmpeg) return Error{ErrorKind::NotFound, "FFmpeg not found. Please install FFmpeg to finalize recordings."};
    const auto program = platform::short_path(*ffmpeg);
    log_info(LOG_TARGET, "Using FFmpeg at: {}", json::debug_string(program.string()));

    // A crash mid-join must not leave a partial audio.mp4 that recovery would take as joined.
    const auto joining = joining_path(output);
    const proc::ChildCommand command{program,
                                     {"-f", "concat", "-safe", "0", "-i", platform::short_path_string(list_path), "-c",
                                      "copy", "-y", output_argument(joining)}};
    auto run = proc::run_child(command, {.cancel = cancel});
    std::error_code ec;
    if (!run) {
        fs::remove(joining, ec);
        return std::move(run).error();
    }
    if (!run->success()) {
        fs::remove(joining, ec);
        const auto err = shared::utf8_lossy(run->err);
        log_error(LOG_TARGET, "FFmpeg merge failed: {}", err);
        return Error{ErrorKind::Process, "FFmpeg concat failed: " + err};
    }
    if (!fs::exists(joining, ec))
        return Error{ErrorKind::Io, fmt::format("Merged audio file was not created: {}", output.string())};
    // The join exits with success on a full disk too; a cut-short file must not replace the
    // checkpoints.
    if (auto complete = check_(joining, static_cast<double>(saved_samples_) / sample_rate_); !complete) {
        fs::remove(joining, ec);
        log_error(LOG_TARGET, "FFmpeg merge left an incomplete file: {}", complete.error().message);
        return Error{ErrorKind::Io, "Merged audio incomplete: " + complete.error().message};
    }
    fs::rename(joining, output, ec);
    if (ec) {
        auto error = io_error(fmt::format("rename '{}' to '{}': {}", joining.string(), output.string(), ec.message()));
        fs::remove(joining, ec);
        return error;
    }
    log_info(LOG_TARGET, "Successfully merged {} checkpoints → {}", checkpoint_count_, output.string());
    return {};
}

Result<fs::path> IncrementalAudioSaver::finalize_into(const fs::path& folder,
                                                     const std::optional<runtime::CancelFlag>& cancel) {
    cancel_ = cancel;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_error(fmt::format("create '{}': {}", folder.string(), ec.message()));
    if (buffered_blocks_ != 0) {
        if (auto ok = save_checkpoint_in(folder); !ok) return std::move(ok).error();
        clear_buffer();
    }
    if (checkpoint_count_ == 0) return Error{ErrorKind::NotFound, "No audio checkpoints to merge - recording may have failed"};
    const auto output = folder / JOINED_AUDIO_FILE;
    auto merged = merge_listed_in(folder, output, cancel);
    fs::remove(folder / CONCAT_LIST_FILE, ec);
    if (!merged) return std::move(merged).error();
    remove_checkpoint_files();
    fs::remove_all(checkpoints_dir_, ec);
    if (ec) log_warn(LOG_TARGET, "Failed to clean up checkpoints directory: {}", ec.message());
    log_info(LOG_TARGET, "Finalized recording outside its folder: {}", output.string());
    return output;
}

}  // namespace ql::persistence
