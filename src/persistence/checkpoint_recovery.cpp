/*
 * Rebuilds a meeting's audio file from the checkpoint pieces left in its folder, and answers
 * whether such pieces exist or removes them. A join takes the folder's lock, lists and orders the
 * pieces, writes a concat list, runs ffmpeg into a temporary file and renames that over the final
 * one. Failures before ffmpeg is started return an Error; from then on they come back as a result
 * with status "failed". The pieces survive a join whatever its outcome, so it can be run again,
 * and removal is a separate call.
 */
#include "persistence/checkpoint_recovery.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "persistence/ffmpeg/aac_frames.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "persistence/incremental_audio_saver.h"
#include "platform_base/fs/atomic_file.h"
#include "platform/process/child_process.h"
#include "recording_files/meeting_folder.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::incremental_saver";
namespace fs = std::filesystem;
namespace proc = platform::process;

// Folders whose join runs now, process-wide: the start-up recovery and the command may
// reach the same folder, and both write its concat list and audio file.
class JoiningFolders {
public:
    // Marks one folder as busy for the lifetime of the object, so each return path of a join
    // releases it. A second holder of the same key blocks in the constructor, while holders of
    // other folders go ahead.
    class Hold {
    public:
        Hold(JoiningFolders& owner, std::string key) : owner_(owner), key_(std::move(key)) {
            std::unique_lock lock(owner_.mutex_);
            // Waiting and inserting happen under one lock, so two waiters woken together cannot
            // both claim the key.
            owner_.cv_.wait(lock, [&] { return !owner_.busy_.contains(key_); });
            owner_.busy_.insert(key_);
        }
        ~Hold() {
            {
                std::lock_guard lock(owner_.mutex_);
                owner_.busy_.erase(key_);
            }
            // Wakes all waiters because they share one condition variable but may want different
            // folders; notify_one could wake a thread whose folder is still busy and leave the
            // right one asleep.
            owner_.cv_.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        JoiningFolders& owner_;
        std::string key_;
    };

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> busy_;
};

JoiningFolders& joining_folders() {
    static JoiningFolders folders;
    return folders;
}

// Resolves links, dots and relative paths so that different spellings of one folder give the same
// key. If that fails, the path as given is used, merely normalized.
std::string folder_key(const fs::path& folder) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    return (ec ? folder : resolved).lexically_normal().string();
}

persistence::CheckpointRecoveryResult none_result(std::string message) {
    return {.status = "none", .chunk_count = 0, .estimated_duration_seconds = 0.0, .audio_file_path = std::nullopt,
            .message = std::move(message)};
}

// The stem split into the text before its trailing digits and their value.
std::tuple<std::string, bool, std::uint64_t> number_key(const fs::path& p) {
    const std::string stem = p.stem().string();
    std::size_t digits = stem.size();
    while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
    const std::string run = stem.substr(digits);
    // Longer than 19 digits cannot be a saver's number; such names sort after the numbered ones.
    if (run.empty() || run.size() > 19) return {stem, false, 0};
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of about 1.8e19,
    // so stoull cannot overflow. "part_0012" gives {"part_", true, 12}, and "intro" has already
    // returned {"intro", false, 0}.
    return {stem.substr(0, digits), true, std::stoull(run)};
}

}  // namespace

std::vector<fs::path> checkpoint_join_order(const std::vector<fs::directory_entry>& entries) {
    struct Keyed {
        std::tuple<std::string, bool, std::uint64_t> key;
        fs::path path;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const auto& e : entries) keyed.push_back({number_key(e.path()), e.path()});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const auto& [pa, na, va] = a.key;
        const auto& [pb, nb, vb] = b.key;
        // The prefix decides first, so numbers are compared just between names of one family:
        // "a_10" comes before "b_2", but "a_2" before "a_10".
        if (pa != pb) return pa < pb;
        if (na != nb) return na;  // numbered first
        if (va != vb) return va < vb;
        // "part_07" and "part_7" have equal keys; the path settles them, so the order does not
        // depend on how the directory was listed.
        return a.path < b.path;
    });
    std::vector<fs::path> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.path));
    return out;
}

Result<persistence::CheckpointRecoveryResult> recover_audio_from_folder(const std::string& folder, std::uint32_t,
                                                                const FfmpegLocator& ffmpeg) {
    log_info(LOG_TARGET, "Starting audio recovery for folder: {}", folder);
    const fs::path meeting(folder);
    const fs::path checkpoints = meeting / recording_files::CHECKPOINTS_DIR;
    std::error_code ec;
    if (!fs::exists(fs::status(checkpoints, ec))) {
        log_info(LOG_TARGET, "No checkpoints directory found at: {}", checkpoints.string());
        return none_result("No audio checkpoints found");
    }
    // Taken before the listing, so a join that had to wait sees the folder as the previous one
    // left it. It is held until the function returns, covering the list, the temporary file and
    // the rename.
    JoiningFolders::Hold hold(joining_folders(), folder_key(meeting));

    fs::directory_iterator listing(checkpoints, ec);
    if (ec) return Error{ErrorKind::Io, "Failed to read checkpoints directory: " + ec.message()};
    const auto entries = collect_mp4_entries(std::move(listing));
    if (entries.empty()) {
        log_info(LOG_TARGET, "No checkpoint files found in: {}", checkpoints.string());
        return none_result("No audio checkpoint files found");
    }
    const auto ordered = checkpoint_join_order(entries);
    const auto count = static_cast<std::uint32_t>(ordered.size());
    // A guess from the number of files, not measured from the audio: 3 files give 90 seconds even
    // if the last is short.
    const double estimate = count * CHECKPOINT_ESTIMATE_SECONDS;
    log_info(LOG_TARGET, "Found {} checkpoint files, estimated duration: {:.2f}s", count, estimate);

    std::string list;
    for (const auto& path : ordered) {
        // Absolute paths keep the list valid whatever directory ffmpeg resolves entries against. A
        // piece that vanished since the listing fails here, before ffmpeg starts.
        const auto canonical = fs::canonical(path, ec);
        if (ec) return Error{ErrorKind::Io, "Failed to canonicalize path: " + ec.message()};
        auto line = concat_list_line(canonical);
        if (!line) return std::move(line).error();
        list += *line;
    }
    const fs::path list_path = checkpoints / CONCAT_LIST_FILE;
    if (auto written = platform_base::fs::write_file_atomic(list_path, list); !written)
        return Error{ErrorKind::Io, "Failed to write concat file: " + written.error().message};

    const fs::path output = meeting / JOINED_AUDIO_FILE;
    // Lies in the same folder as the output, so the later rename stays within one file system and
    // replaces the old file in a single step.
    const fs::path temp = meeting / RECOVERY_TEMP_AUDIO;
    const std::string output_text = output_argument(output);

    const auto located = locate_ffmpeg(ffmpeg);
    if (!located) return Error{ErrorKind::NotFound, "FFmpeg not found. Please install FFmpeg to recover audio."};
    const auto program = platform::short_path(*located);
    log_info(LOG_TARGET, "Using FFmpeg at: {}", program.string());

    // Starts as "failed", so the early returns below need to fill in just the message; success
    // overwrites the status at the end.
    persistence::CheckpointRecoveryResult result{
        .status = "failed", .chunk_count = count, .estimated_duration_seconds = estimate, .audio_file_path = {},
        .message = {}};
    // A first checkpoint that cannot be read is ffmpeg's to report, as before.
    const double priming = leading_priming_seconds(ordered.front()).value_or(0.0);
    const proc::ChildCommand command{
        program, concat_copy_arguments(platform::short_path_string(list_path), output_argument(temp), priming)};
    auto run = proc::run_child(command);
    if (!run) {
        // Drops any partial output. The error code is ignored, since the file may never have been
        // created.
        fs::remove(temp, ec);
        log_error(LOG_TARGET, "Failed to run FFmpeg: {}", run.error().message);
        result.message = "Failed to run FFmpeg: " + run.error().message;
        return result;
    }
    // Here ffmpeg did run but reported failure; the branch above covers a child that could not be
    // run.
    if (!run->success()) {
        fs::remove(temp, ec);
        // The child's error output can hold arbitrary bytes, so it is made valid UTF-8 before it
        // enters the log and the result.
        const auto err = shared::utf8_lossy(run->err);
        log_error(LOG_TARGET, "FFmpeg recovery failed: {}", err);
        result.message = "FFmpeg failed: " + err;
        return result;
    }
    fs::rename(temp, output, ec);
    if (ec) {
        // The text is built before the removal, because remove overwrites ec and with it the
        // reason the rename failed.
        const auto text = fmt::format("Failed to replace {}: {}", output.string(), ec.message());
        fs::remove(temp, ec);
        log_error(LOG_TARGET, "FFmpeg recovery failed: {}", text);
        result.message = text;
        return result;
    }
    // Removes the concat list alone. A failure here is ignored, as the audio is already in place.
    fs::remove(list_path, ec);
    log_info(LOG_TARGET, "Successfully recovered audio: {}", output_text);
    result.status = "success";
    result.audio_file_path = output_text;
    result.message = fmt::format("Successfully recovered {} audio chunks", count);
    return result;
}

Result<bool> has_audio_checkpoints(const std::string& folder) {
    const fs::path checkpoints = fs::path(folder) / recording_files::CHECKPOINTS_DIR;
    std::error_code ec;
    if (!fs::exists(fs::status(checkpoints, ec))) return false;
    fs::directory_iterator listing(checkpoints, ec);
    // A directory that exists but cannot be listed is an error rather than false, so callers do
    // not mistake it for a folder without audio.
    if (ec) return Error{ErrorKind::Io, "Failed to read checkpoints directory: " + ec.message()};
    return !collect_mp4_entries(std::move(listing)).empty();
}

Result<void> cleanup_checkpoints(const std::string& folder) {
    log_info(LOG_TARGET, "Cleaning up checkpoints for folder: {}", folder);
    const fs::path checkpoints = fs::path(folder) / recording_files::CHECKPOINTS_DIR;
    std::error_code ec;
    if (!fs::exists(fs::status(checkpoints, ec))) {
        log_info(LOG_TARGET, "No checkpoints directory to clean up");
        return {};
    }
    // Not all-or-nothing: after an error some entries may already be gone, and a repeated call
    // carries on with the rest.
    fs::remove_all(checkpoints, ec);
    if (ec) return Error{ErrorKind::Io, "Failed to remove checkpoints directory: " + ec.message()};
    log_info(LOG_TARGET, "Successfully cleaned up checkpoints directory");
    return {};
}

}  // namespace ql::persistence
