#include "recovery/orphan_recordings.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "dispatch/app_handle.h"
#include "dispatch/startup_ready.h"
#include "common/log.h"
#include "common/time_format.h"
#include "database/manager.h"
#include "database/repositories/recording.h"
#include "persistence/checkpoint_recovery.h"
#include "persistence/ffmpeg/audio_duration.h"
#include "platform_base/fs/atomic_file.h"
#include "persistence/incremental_audio_saver.h"
#include "recording/history_write.h"
#include "recording_files/recording_preferences.h"
#include "recording_files/meeting_folder.h"
#include "recording_files/recording_metadata.h"
#include "recovery/unfinished_jobs.h"
#include "recovery/unsaved_recordings.h"
#include "persistence/recording_saver.h"
#include "database/date_time_utc.h"
#include "shared/text_utils.h"

namespace ql::recovery {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::orphan_recovery";
constexpr const char* STARTUP_LOG_TARGET = "app_lib";
constexpr std::uint32_t RECOVERY_SAMPLE_RATE = 16000;
namespace fs = std::filesystem;

Result<std::string> read_text(const fs::path& path) { return platform_base::fs::read_file(path); }

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

std::string title_of(const nlohmann::json& metadata, const fs::path& folder) {
    if (auto it = metadata.find("meeting_name"); it != metadata.end() && it->is_string()) {
        const auto& name = it->get_ref<const std::string&>();
        if (!shared::trim_unicode_whitespace(name).empty()) return name;
    }
    const auto last = folder.filename().string();
    return last.empty() ? UNTITLED_RECORDING : last;
}

// None when not above 0.
std::optional<std::int64_t> duration_ms_of(double seconds) {
    if (!(seconds > 0.0)) return std::nullopt;
    return recording::seconds_to_ms(seconds);
}

// A stored duration longer than the audio can hold (a damaged or hostile file: 1e308) gives
// way to the audio's own length: the joined file's when it can be read, else (no join yet,
// or an unreadable one) the chunks' estimate once it is beyond any recording's length. The
// last chunk's worth may be missing from the audio, so that much more stays.
double plausible_duration(double stored, const fs::path& folder, double estimate) {
    constexpr double LONGEST_PLAUSIBLE_SECONDS = 7 * 24 * 3600.0;
    auto measured = persistence::get_audio_duration((folder / persistence::JOINED_AUDIO_FILE).string());
    if (measured && *measured > 0.0) {
        const double audio = *measured;
        return stored > audio + persistence::CHECKPOINT_ESTIMATE_SECONDS ? audio : stored;
    }
    return stored > LONGEST_PLAUSIBLE_SECONDS ? estimate : stored;
}

// The database start-up publishes AppState after this task has started; registrations wait
// for it (bounded) and are skipped without it.
std::shared_ptr<database::AppState> app_state(dispatch::AppHandle& app, std::chrono::milliseconds wait) {
    if (auto state = app.state().try_get<database::AppState>()) return state;
    dispatch::startup_settings_ready().wait_for(wait);
    return app.state().try_get<database::AppState>();
}

// Serialised with every object's keys in name order, two-space indent, no final newline.
Result<void> write_metadata(const fs::path& folder, const nlohmann::json& metadata) {
    std::string text;
    try {
        text = metadata.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return Error{ErrorKind::InvalidInput, e.what()};
    }
    const fs::path temp = folder / ".metadata.json.tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out) out << text;
        if (out) out.flush();
        if (!out)
            return Error{ErrorKind::Io, "写回 metadata.json 失败: " +
                                            std::error_code(errno, std::generic_category()).message()};
    }
    std::error_code ec;
    fs::rename(temp, folder / recording_files::METADATA_FILE, ec);
    if (ec) return Error{ErrorKind::Io, "替换 metadata.json 失败: " + ec.message()};
    return {};
}

bool decodes(const fs::path& file) {
    auto seconds = persistence::read_packet_seconds(file, "mp4");
    return seconds && *seconds > 0.0;
}

// A join killed mid-way leaves its hidden output behind. Beside checkpoints it is never audio
// of the recording (they are joined again); without any, one that decodes is all the audio
// there is and becomes audio.mp4.
void remove_partial_joins(const fs::path& folder, bool keep_decodable) {
    for (const char* name : {persistence::JOINING_TEMP_AUDIO, persistence::RECOVERY_TEMP_AUDIO}) {
        const auto path = folder / name;
        std::error_code ec;
        if (keep_decodable && path_exists(path) && !path_exists(folder / persistence::JOINED_AUDIO_FILE) &&
            decodes(path)) {
            fs::rename(path, folder / persistence::JOINED_AUDIO_FILE, ec);
            if (!ec) {
                log_info(LOG_TARGET, "🧩 中断的合并结果可解码，作为音频保留：{}", path.string());
                continue;
            }
        }
        if (fs::remove(path, ec)) log_info(LOG_TARGET, "🧹 已删除中断的合并残留：{}", path.string());
        else if (ec) log_warn(LOG_TARGET, "无法删除中断的合并残留 {}: {}", path.string(), ec.message());
    }
}

// A checkpoint whose encode was killed after its last byte but before its rename is whole:
// it takes its numbered name. One that does not decode stays as it is and is never joined.
void promote_decodable_parts(const fs::path& checkpoints) {
    std::error_code ec;
    std::vector<fs::path> parts;
    for (const auto& e : fs::directory_iterator(checkpoints, ec)) {
        std::error_code type_ec;
        if (e.path().extension() == ".part" && e.path().stem().extension() == ".mp4" &&
            e.symlink_status(type_ec).type() == fs::file_type::regular)
            parts.push_back(e.path());
    }
    for (const auto& part : parts) {
        const auto whole = checkpoints / part.stem();
        if (path_exists(whole) || !decodes(part)) continue;
        fs::rename(part, whole, ec);
        if (!ec) log_info(LOG_TARGET, "🧩 未完成改名的分片可解码，作为分片保留：{}", whole.string());
    }
}

// Hidden temporary files of a transcript or metadata write a kill interrupted.
void remove_interrupted_writes(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const auto name = e.path().filename().string();
        const bool temp = name.size() > 4 && name.ends_with(".tmp") &&
                          (name.starts_with(".transcripts.json.") || name.starts_with(".metadata.json."));
        std::error_code type_ec;
        if (temp && e.symlink_status(type_ec).type() == fs::file_type::regular) leftovers.push_back(e.path());
    }
    for (const auto& file : leftovers) {
        if (fs::remove(file, ec)) log_info(LOG_TARGET, "🧹 已删除中断的写入残留：{}", file.string());
    }
}

double last_segment_end(const std::vector<recording_files::TranscriptSegment>& segments) {
    double end = 0.0;
    for (const auto& s : segments)
        if (s.audio_end_time > end) end = s.audio_end_time;
    return end;
}

// The recording's own start as metadata.json gives it; none when it does not parse.
std::optional<database::DateTimeUtc> started_at(const nlohmann::json& metadata) {
    auto it = metadata.find("created_at");
    if (it == metadata.end() || !it->is_string()) return std::nullopt;
    return database::parse_date_time_utc(it->get_ref<const std::string&>());
}

std::uint32_t failed_joins_of(const nlohmann::json& metadata) {
    auto it = metadata.find(RECOVERY_FAILED_JOINS_KEY);
    if (it == metadata.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint32_t>();
}

bool registered_by_recovery(const nlohmann::json& metadata) {
    auto it = metadata.find(RECOVERY_REGISTERED_KEY);
    return it != metadata.end() && it->is_boolean() && it->get<bool>();
}

// What becomes of one folder: taken back (with its entry), skipped, or failed (logged).
std::optional<RecoveredOrphan> recover_folder(dispatch::AppHandle& app, const fs::path& folder,
                                              const OrphanRecoveryOptions& options) {
    const auto metadata_path = folder / recording_files::METADATA_FILE;
    auto fail = [&](const std::string& text) {
        log_warn(LOG_TARGET, "孤儿录音恢复失败（{}）: {}", folder.string(), text);
        return std::nullopt;
    };
    if (!path_exists(metadata_path)) return std::nullopt;
    auto text = read_text(metadata_path);
    if (!text) return fail("读取 metadata.json 失败: " + text.error().message);
    nlohmann::json metadata;
    if (ql::json::nests_deeper_than(*text)) return fail("解析 metadata.json 失败: " + ql::json::too_deep_reason());
    try {
        metadata = nlohmann::json::parse(*text);
    } catch (const std::exception& e) {
        return fail(std::string("解析 metadata.json 失败: ") + e.what());
    }
    if (!metadata.is_object()) return std::nullopt;
    if (auto status = metadata.find("status"); status == metadata.end() || *status != "recording") return std::nullopt;
    // Chunks behind a link live outside the recordings folder: not ours to join or clean. A
    // recording without saved audio has no checkpoints folder at all.
    const auto checkpoints = folder / recording_files::CHECKPOINTS_DIR;
    std::error_code link_ec;
    const auto checkpoints_type = fs::symlink_status(checkpoints, link_ec).type();
    if (checkpoints_type != fs::file_type::directory && checkpoints_type != fs::file_type::not_found)
        return std::nullopt;
    remove_interrupted_writes(folder);
    if (checkpoints_type == fs::file_type::directory) promote_decodable_parts(checkpoints);
    const auto chunks = count_checkpoint_files(checkpoints);
    remove_partial_joins(folder, chunks == 0);
    const bool has_audio = path_exists(folder / persistence::JOINED_AUDIO_FILE);
    // A kill before the first checkpoint leaves only the lines: they are the recording.
    const auto segments = read_orphan_transcripts(folder);
    if (chunks == 0 && !has_audio && segments.empty()) return std::nullopt;

    const std::string folder_text = shared::utf8_lossy(folder.string());
    const std::string title = title_of(metadata, folder);
    const bool registered_before = registered_by_recovery(metadata);
    const std::uint32_t failed_joins = failed_joins_of(metadata);

    // The database first: a folder whose recording the user deleted costs no ffmpeg run.
    const auto state = app_state(app, options.app_state_wait);
    if (!state) return fail("数据库尚未就绪，稍后启动时重试");
    auto known = database::RecordingRepository::find_by_folder_path(state->db.pool(), folder_text);
    if (!known) return fail("查询历史记录失败: " + known.error().message);
    if (registered_before && !*known) {
        log_debug(LOG_TARGET, "孤儿录音 {} 的历史记录已被删除，跳过", folder.string());
        return std::nullopt;
    }
    if (!has_audio && failed_joins >= MAX_RECOVERY_JOIN_ATTEMPTS) {
        log_debug(LOG_TARGET, "孤儿录音 {} 音频合并已失败 {} 次，不再重试", folder.string(), failed_joins);
        return std::nullopt;
    }

    bool joined = false;
    double estimate = chunks * persistence::CHECKPOINT_ESTIMATE_SECONDS;
    // Nothing to join: the audio is there already, or there never was any that decodes.
    const bool nothing_to_join = has_audio || chunks == 0;
    if (chunks == 0) {
        auto measured = has_audio ? persistence::get_audio_duration((folder / persistence::JOINED_AUDIO_FILE).string())
                                  : Result<double>(0.0);
        estimate = measured && *measured > 0.0 ? *measured : last_segment_end(segments);
    }
    if (nothing_to_join) {
        joined = has_audio;
    } else {
        auto result = persistence::recover_audio_from_folder(folder_text, RECOVERY_SAMPLE_RATE, options.ffmpeg);
        if (!result) {
            log_warn(LOG_TARGET, "孤儿录音 {} 音频合并失败: {}", folder.string(), result.error().message);
        } else if (result->status != "success") {
            log_warn(LOG_TARGET, "孤儿录音 {} 音频合并未成功（status={}）：{}", folder.string(), result->status,
                     result->message);
        } else {
            joined = true;
            estimate = std::max(estimate, result->estimated_duration_seconds);
            // The joined audio's own length where it can be read: a short last chunk is no 30 s.
            auto measured = persistence::get_audio_duration((folder / persistence::JOINED_AUDIO_FILE).string());
            if (measured && *measured > 0.0) estimate = *measured;
        }
    }

    if (!joined && !nothing_to_join) {
        // Counted in the folder itself, so the limit holds whatever becomes of the database.
        metadata[RECOVERY_FAILED_JOINS_KEY] = failed_joins + 1;
        if (*known) metadata[RECOVERY_REGISTERED_KEY] = true;
        if (failed_joins + 1 >= MAX_RECOVERY_JOIN_ATTEMPTS)
            log_warn(LOG_TARGET, "孤儿录音 {} 音频合并已连续失败 {} 次，以后启动不再重试；分片保留在 {}", folder.string(),
                     failed_joins + 1, (folder / recording_files::CHECKPOINTS_DIR).string());
        if (auto written = write_metadata(folder, metadata); !written) return fail(written.error().message);
        // Registered by an earlier start whose join failed as well: nothing new to report.
        if (*known) {
            log_debug(LOG_TARGET, "孤儿录音 {} 已登记，音频仍未合并，下次启动重试", folder.string());
            return std::nullopt;
        }
    }

    double duration = estimate;
    if (auto d = metadata.find("duration_seconds"); d != metadata.end() && d->is_number()) {
        const double stored = d->get<double>();
        if (stored > 0.0) duration = plausible_duration(stored, folder, estimate);
    }
    if (!recording::save_recording_to_history(app, folder_text, title, duration_ms_of(duration), segments,
                                              recording::HISTORY_STATUS_COMPLETED, started_at(metadata)))
        return fail("登记历史记录失败，下次启动重试");
    if (!joined && !nothing_to_join) {
        // Noted only once the entry exists: a folder without one is never taken for deleted.
        auto entry = database::RecordingRepository::find_by_folder_path(state->db.pool(), folder_text);
        if (entry && *entry) {
            metadata[RECOVERY_REGISTERED_KEY] = true;
            if (auto written = write_metadata(folder, metadata); !written) return fail(written.error().message);
        }
    }

    if (joined || nothing_to_join) {
        metadata.erase(RECOVERY_FAILED_JOINS_KEY);
        metadata.erase(RECOVERY_REGISTERED_KEY);
        metadata["status"] = "completed";
        metadata["recovered_at"] = time::rfc3339_utc(time::now());
        metadata["duration_seconds"] = duration;
        if (auto written = write_metadata(folder, metadata); !written) return fail(written.error().message);
        // The joined audio holds them all; a .part that never decoded is no audio.
        if (checkpoints_type == fs::file_type::directory) {
            std::error_code ec;
            fs::remove_all(checkpoints, ec);
            if (ec) log_warn(LOG_TARGET, "无法删除已合并的分片 {}: {}", checkpoints.string(), ec.message());
        }
    }
    log_info(LOG_TARGET, "🧩 孤儿录音已恢复并登记历史：{}（{} 个分片，音频合并={}，段落 {} 条）", title, chunks,
             joined ? "true" : "false", segments.size());
    return RecoveredOrphan{folder_text, title, chunks, joined};
}

}  // namespace

std::uint32_t count_checkpoint_files(const fs::path& checkpoints) {
    std::error_code ec;
    fs::directory_iterator listing(checkpoints, ec);
    if (ec) return 0;
    return static_cast<std::uint32_t>(persistence::collect_mp4_entries(std::move(listing)).size());
}

std::vector<fs::path> list_subfolders(fs::directory_iterator listing) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // A link is never followed: recovery writes and deletes only inside the recordings folder.
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory && !type_ec) out.push_back(it->path());
    }
    return out;
}

std::vector<recording_files::TranscriptSegment> read_orphan_transcripts(const fs::path& folder) {
    const auto path = folder / "transcripts.json";
    auto text = read_text(path);
    if (!text) return {};
    nlohmann::json doc;
    try {
        if (ql::json::nests_deeper_than(*text)) throw std::runtime_error(ql::json::too_deep_reason());
        doc = nlohmann::json::parse(*text);
    } catch (const std::exception&) {
        log_warn(LOG_TARGET, "孤儿录音：transcripts.json 解析失败（{}），按无段落处理", path.string());
        return {};
    }
    if (!doc.is_object() || !doc.contains("segments")) return {};
    auto segments = recording_files::read_transcript_segments(doc.at("segments"));
    if (!segments) {
        log_warn(LOG_TARGET, "孤儿录音：transcripts.json 段落反序列化失败: {}", segments.error().message);
        return {};
    }
    return std::move(*segments);
}

std::vector<RecoveredOrphan> recover_orphan_recordings(dispatch::AppHandle& app, const OrphanRecoveryOptions& options) {
    const fs::path root = options.recordings_folder ? *options.recordings_folder : recording_files::get_recordings_folder(app);
    std::vector<RecoveredOrphan> recovered;
    if (!path_exists(root)) return recovered;
    // What went elsewhere while the meeting folder took no more comes home first.
    restore_unsaved_recordings(options.unsaved_roots ? *options.unsaved_roots : persistence::unsaved_recordings_roots(),
                               root);
    std::error_code ec;
    fs::directory_iterator listing(root, ec);
    if (ec) {
        log_warn(LOG_TARGET, "孤儿录音恢复：无法读取录音目录 {}: {}", root.string(), ec.message());
        return recovered;
    }
    for (const auto& folder : list_subfolders(std::move(listing))) {
        if (auto entry = recover_folder(app, folder, options)) recovered.push_back(std::move(*entry));
    }
    if (recovered.empty()) return recovered;

    std::string titles;
    auto items = nlohmann::ordered_json::array();
    for (const auto& r : recovered) {
        if (!titles.empty()) titles += "、";
        titles += r.title;
        items.push_back({{"folder_path", r.folder_path}, {"title", r.title}});
    }
    log_info(LOG_TARGET, "🧩 孤儿录音恢复完成：{} 条（{}）", recovered.size(), titles);
    app.events().emit(ORPHAN_RECOVERED_EVENT, {{"count", recovered.size()}, {"recordings", std::move(items)}});
    return recovered;
}

void orphan_recovery_startup_task(dispatch::AppHandle& app) {
    // First what interrupted imports and merges left, so none of it is taken for a recording.
    if (auto state = app_state(app, APP_STATE_WAIT))
        remove_unfinished_job_folders(recording_files::get_recordings_folder(app), state->db.pool());
    const auto recovered = recover_orphan_recordings(app);
    if (!recovered.empty()) log_info(STARTUP_LOG_TARGET, "孤儿录音恢复：本次启动处理 {} 条", recovered.size());
}

}  // namespace ql::recovery
