#include "persistence/incremental_audio_saver.h"

#include <span>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "platform/process/child_process.h"
#include "persistence/ffmpeg/aac_frames.h"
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

// Checkpoints are cut from encodes that overlap, so their packets join by stream copy as one
// encoder's would: each encode after the first starts this many frames before the cut (and
// its first frames up to the cut are dropped), each but the last runs this many frames past
// it. Near the ends of its input the encoder chooses other windows and fades from silence;
// frames that far from both ends are the ones a single encoder would have written.
constexpr std::uint64_t SPLICE_LEAD_FRAMES = 3;
constexpr std::uint64_t SPLICE_TAIL_FRAMES = 3;

}  // namespace

Result<void> check_encoded_audio(const fs::path& file, double seconds) {
    auto spanned = persistence::read_packet_seconds(file, "mp4");
    if (!spanned) return Error{ErrorKind::Io, fmt::format("'{}' is unreadable: {}", file.string(), spanned.error().message)};
    if (*spanned + ENCODED_LENGTH_SLACK_SECONDS < seconds)
        return Error{ErrorKind::Io,
                     fmt::format("'{}' holds {:.2f}s of {:.2f}s of audio", file.string(), *spanned, seconds)};
    return {};
}

std::vector<std::string> concat_copy_arguments(const std::string& list, const std::string& output,
                                               double priming_seconds) {
    std::vector<std::string> args;
    // The demuxer moves the first file's encoder delay to time 0; this puts it back, and
    // "disabled" keeps the muxer from moving it again, so the output's edit list skips it.
    if (priming_seconds > 0) args.insert(args.end(), {"-itsoffset", fmt::format("-{:.6f}", priming_seconds)});
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", "-avoid_negative_ts", "disabled",
                             "-y", output});
    return args;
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
    // What the next encode starts with: the lead-in before the cut and the audio after it.
    const std::size_t from = carry_.cut ? std::min<std::size_t>(carry_.from, buffered_.size()) : 0;
    // After failed checkpoints the buffer held more than one threshold: that room goes back.
    if (buffered_.capacity() > 2 * (checkpoint_threshold_ + sample_rate_)) {
        std::vector<float> next;
        next.reserve(checkpoint_threshold_ + sample_rate_);
        next.assign(buffered_.begin() + static_cast<std::ptrdiff_t>(from), buffered_.end());
        buffered_.swap(next);
    } else {
        buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(from));
    }
    if (carry_.cut) {
        lead_in_ = carry_.lead_in;
        buffered_samples_ = buffered_.size() - lead_in_;
        buffered_blocks_ = buffered_samples_ > 0 ? 1 : 0;  // the audio after the cut, as one block
    }
    carry_ = {};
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
    if (auto ok = save_checkpoint_in(folder, false); !ok) return ok;
    clear_buffer();
    return {};
}

void IncrementalAudioSaver::remove_checkpoint_files() {
    std::error_code ec;
    for (const auto& file : checkpoint_files_) fs::remove(file, ec);
}

Result<void> IncrementalAudioSaver::save_checkpoint() { return save_checkpoint_in(checkpoints_dir_, false); }

Result<void> IncrementalAudioSaver::save_checkpoint_in(const fs::path& dir, bool last) {
    const std::span<const float> samples(buffered_);
    carry_ = {};
    if (buffered_samples_ == 0) {
        log_warn(LOG_TARGET, "Attempted to save empty checkpoint, skipping");
        carry_ = {.cut = true, .from = 0, .lead_in = lead_in_};  // the empty blocks go
        return {};
    }
    // Frames [first, end) of this encode are kept: the first encode keeps its delay (the
    // file's edit list skips it), later ones start at the previous cut.
    const std::uint64_t frame = AAC_FRAME_SAMPLES;
    const std::size_t first = lead_in_ == 0 ? 0 : static_cast<std::size_t>(lead_in_ / frame + 1);
    std::size_t end = 0;
    std::uint64_t kept = buffered_samples_;  // new samples the checkpoint holds
    if (!last) {
        const std::uint64_t whole = samples.size() / frame;
        if (whole < first + SPLICE_TAIL_FRAMES + 2) {
            // Too short to cut so far from its end: kept whole for the next checkpoint.
            return {};
        }
        end = static_cast<std::size_t>(whole - SPLICE_TAIL_FRAMES);
        const std::uint64_t cut = (end - 1) * frame;  // in this encode's input
        kept = cut - lead_in_;
        carry_ = {.cut = true,
                  .from = static_cast<std::size_t>(cut - SPLICE_LEAD_FRAMES * frame),
                  .lead_in = SPLICE_LEAD_FRAMES * frame};
    } else {
        carry_ = {.cut = true, .from = samples.size(), .lead_in = 0};
    }
    const auto path = dir / checkpoint_file_name(checkpoint_count_);
    // A crash or failure mid-encode leaves only the ".part", never a broken numbered file
    // that a later join would take; a leftover ".part" would make ffmpeg ask before writing.
    auto part = path;
    part += ".part";
    std::error_code ec;
    fs::remove(part, ec);
    const EncodeOptions options{.ffmpeg = ffmpeg_, .cancel = cancel_};
    auto fail = [&](Error error) -> Result<void> {
        fs::remove(part, ec);
        carry_ = {};
        return error;
    };
    auto stream = encode_adts(samples, sample_rate_, 1, options);
    if (!stream) return fail(std::move(stream).error());
    auto frames = split_adts_frames(*stream);
    if (!frames) return fail(std::move(frames).error());
    if (last) end = frames->size();
    if (end > frames->size() || first >= end)
        return fail(io_error(fmt::format("the encoder gave {} frames for {} samples", frames->size(), samples.size())));
    const std::string_view run(frames->at(first).data(),
                               static_cast<std::size_t>(frames->at(end - 1).data() + frames->at(end - 1).size() -
                                                        frames->at(first).data()));
    if (auto ok = mux_adts(run, sample_rate_, first == 0 ? AAC_PRIMING_SAMPLES : 0, part, options); !ok)
        return fail(std::move(ok).error());
    const double seconds = static_cast<double>(kept) / sample_rate_;
    if (auto complete = check_(part, seconds); !complete) {
        // Its space goes back at once: on a full disk that may be what the next one needs.
        fs::remove(part, ec);
        carry_ = {};
        log_error(LOG_TARGET, "Checkpoint {} not saved, the encoded file is incomplete: {}", checkpoint_count_ + 1,
                  complete.error().message);
        return Error{ErrorKind::Io, "Checkpoint not saved: " + complete.error().message};
    }
    fs::rename(part, path, ec);
    if (ec) {
        auto error = io_error(fmt::format("rename '{}': {}", part.string(), ec.message()));
        fs::remove(part, ec);
        carry_ = {};
        return error;
    }
    ++checkpoint_count_;
    checkpoint_files_.push_back(path);
    saved_samples_ += kept;
    log_info(LOG_TARGET, "Saved checkpoint {}: {:.2f}s of audio ({} samples)", checkpoint_count_,
             static_cast<float>(seconds), kept);
    return {};
}

Result<fs::path> IncrementalAudioSaver::finalize(const std::optional<runtime::CancelFlag>& cancel) {
    cancel_ = cancel;
    log_info(LOG_TARGET, "Finalizing incremental recording...");
    if (buffered_blocks_ != 0) {
        log_info(LOG_TARGET, "Saving final checkpoint with remaining {} chunks", buffered_blocks_);
        if (auto ok = save_checkpoint_in(checkpoints_dir_, true); !ok) return std::move(ok).error();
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
    // A first checkpoint that cannot be read is ffmpeg's to report.
    const double priming =
        checkpoint_files_.empty() ? 0.0 : leading_priming_seconds(checkpoint_files_.front()).value_or(0.0);
    const proc::ChildCommand command{
        program, concat_copy_arguments(platform::short_path_string(list_path), output_argument(joining), priming)};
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
        if (auto ok = save_checkpoint_in(folder, true); !ok) return std::move(ok).error();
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
