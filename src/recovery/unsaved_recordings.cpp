/*
 * Walks root by root through the kept folders and pairs each with the folder of the same name
 * under the recordings folder. A pair counts only when both are real folders and the meeting's
 * metadata still says "recording"; its files are then moved one by one, each kind by its own rule.
 * The kept folder is deleted only after restore_one reports that nothing was held back, so a
 * partial move can be repeated.
 */
#include "recovery/unsaved_recordings.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/log.h"
#include "persistence/incremental_audio_saver.h"
#include "platform_base/fs/atomic_file.h"
#include "recording_files/meeting_folder.h"
#include "recording_files/recording_metadata.h"
#include "recording_files/transcripts_file.h"

namespace ql::recovery {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::orphan_recovery";
namespace fs = std::filesystem;

// symlink_status does not follow links, so a link to a folder is refused, and so is a path that
// does not exist.
bool is_real_folder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Metadata that is missing, too deeply nested or not JSON counts as not recording, which leaves
// the kept folder untouched. Parsing runs with exceptions off: bad text gives a discarded value,
// for which is_object is false.
bool still_recording(const fs::path& meeting) {
    auto text = platform_base::fs::read_file(meeting / recording_files::METADATA_FILE);
    if (!text || ql::json::nests_deeper_than(*text)) return false;
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    return doc.is_object() && doc.value("status", "") == "recording";
}

// Lines in a transcripts.json; -1 when it is missing or unreadable.
long transcript_lines(const fs::path& file) {
    auto text = platform_base::fs::read_file(file);
    if (!text || ql::json::nests_deeper_than(*text)) return -1;
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("segments") || !doc["segments"].is_array()) return -1;
    return static_cast<long>(doc["segments"].size());
}

// A rename, or across file systems a copy beside the target and a rename; the source goes
// once the target is whole.
bool move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A rename replaces an existing target file, so a caller that must not overwrite checks for
    // the target first.
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) {
        log_warn(LOG_TARGET, "无法移回 {} → {}: {}", from.string(), to.string(), ec.message());
        return false;
    }
    // The temporary sits in the target's own folder, so the last step is a rename within one file
    // system and a half-written copy never carries the final name: audio.mp4 is first
    // .audio.mp4.restoring. A leftover from an earlier attempt is overwritten.
    auto temp = to.parent_path() / ("." + to.filename().string() + ".restoring");
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, to, ec);
    if (ec) {
        log_warn(LOG_TARGET, "无法移回 {} → {}: {}", from.string(), to.string(), ec.message());
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    fs::remove(from, ec);
    return true;
}

// True when F is empty afterwards.
bool restore_one(const fs::path& kept, const fs::path& meeting) {
    bool all_moved = true;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kept, ec)) {
        const auto& from = entry.path();
        const auto name = from.filename().string();
        std::error_code type_ec;
        if (entry.symlink_status(type_ec).type() != fs::file_type::regular) {
            all_moved = false;  // never ours: left as it is
            continue;
        }
        // rfind with position 0 is a prefix test: audio_chunk_003.mp4 passes,
        // old_audio_chunk_003.mp4 does not.
        if (from.extension() == ".mp4" && name.rfind("audio_chunk_", 0) == 0) {
            const auto dir = meeting / recording_files::CHECKPOINTS_DIR;
            std::error_code dir_ec;
            fs::create_directory(dir, dir_ec);
            // The result of create_directory is judged here: a folder that already existed is
            // fine, a link or a file in its place is not. A checkpoint of the same name is never
            // overwritten.
            if (!is_real_folder(dir) || fs::exists(dir / name, dir_ec)) {
                all_moved = false;
                continue;
            }
            // move_file stands left of && so that it still runs after an earlier file has failed.
            all_moved = move_file(from, dir / name) && all_moved;
        } else if (name == persistence::JOINED_AUDIO_FILE) {
            if (fs::exists(meeting / name, ec)) {
                all_moved = false;
                continue;
            }
            all_moved = move_file(from, meeting / name) && all_moved;
        } else if (name == recording_files::TRANSCRIPTS_FILE) {
            const auto target = meeting / name;
            // Since a missing target counts -1, a kept transcript with 0 lines still moves in. On
            // a tie, 12 against 12, the meeting's own stays and the kept one is dropped.
            if (transcript_lines(from) > transcript_lines(target)) all_moved = move_file(from, target) && all_moved;
            else fs::remove(from, ec);
        } else {
            fs::remove(from, ec);  // a concat list, a hidden partial: nothing a recording needs
        }
    }
    return all_moved;
}

}  // namespace

std::vector<fs::path> restore_unsaved_recordings(const std::vector<fs::path>& roots, const fs::path& recordings) {
    std::vector<fs::path> restored;
    for (const auto& root : roots) {
        std::error_code ec;
        if (!is_real_folder(root)) continue;
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            const auto& kept = entry.path();
            if (!is_real_folder(kept)) continue;
            const auto meeting = recordings / kept.filename();
            if (!is_real_folder(meeting) || !still_recording(meeting)) continue;
            if (restore_one(kept, meeting)) {
                std::error_code rm_ec;
                fs::remove_all(kept, rm_ec);
                log_info(LOG_TARGET, "🧩 已将暂存在 {} 的录音移回 {}", kept.string(), meeting.string());
            } else {
                log_warn(LOG_TARGET, "暂存在 {} 的录音尚未能全部移回 {}，下次启动重试", kept.string(), meeting.string());
            }
            // Reached after either outcome, so a meeting whose files came back only in part is
            // listed too.
            restored.push_back(meeting);
        }
    }
    return restored;
}

}  // namespace ql::recovery
