/*
 * Stores a stopped recording and its live transcript in the history database. The recording row is
 * found by folder or created first, because its id is needed for the status and for every segment
 * row. Segments are then converted one by one and handed over as a single replacement. A failed
 * lookup, creation or replacement ends the write, while a failed status update is only logged.
 */
#include "recording/history_write.h"

#include <cmath>
#include <limits>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "database/manager.h"
#include "database/repositories/recording.h"
#include "translation/translation_cache.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

}  // namespace

// For example, 0.0625 s is 62.5 ms and gives 63, and -0.0625 s gives -63.
std::int64_t seconds_to_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);  // halves away from zero
    // NaN compares false with everything, so it would pass both range checks below and reach a
    // cast that is undefined for it.
    if (std::isnan(ms)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    // The largest 64-bit value, 2^63 - 1, has no exact double, so the test is made against 2^63
    // and must include equality.
    if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
    // Here equality is left out: -2^63 is exact as a double and still fits the type.
    if (ms < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

// The segments need not be in order: ends of 4.0, NaN and 2.5 give 4000.
std::optional<std::int64_t> transcript_duration_ms(const std::vector<recording_files::TranscriptSegment>& segments) {
    double largest = 0.0;
    for (const auto& s : segments)
        if (!std::isnan(s.audio_end_time) && s.audio_end_time > largest) largest = s.audio_end_time;
    // Reached with 0.0 for an empty list and for one whose ends are all NaN, zero or negative.
    if (!(largest > 0.0)) return std::nullopt;
    return seconds_to_ms(largest);
}

database::TranscriptSegmentRow history_row(const recording_files::TranscriptSegment& segment,
                                           const std::string& recording_id,
                                           const std::optional<std::string>& cached) {
    database::TranscriptSegmentRow row;
    // A segment without an id gets one from its sequence number, so number 7 becomes "seg_7".
    row.id = segment.id.empty() ? "seg_" + std::to_string(segment.sequence_id) : segment.id;
    row.recording_id = recording_id;
    row.text = segment.text;
    row.start_ms = seconds_to_ms(segment.audio_start_time);
    // Zero, negative and NaN ends fail this test and leave end_ms as the row type initialises it.
    if (segment.audio_end_time > 0.0) row.end_ms = seconds_to_ms(segment.audio_end_time);
    row.source = "realtime";
    // The segment's own translation wins over the cached one; with neither, the text is empty.
    row.translation = !segment.translation.empty() ? segment.translation : cached.value_or("");
    // This is the time of the write, not the time of the speech, which is in start_ms and end_ms.
    row.created_at = database::now_utc();
    return row;
}

// title, duration_ms and created_at are used only when a row is created; for a reused row they are
// not passed on.
bool save_recording_to_history(dispatch::AppHandle& app, const std::string& folder_path, const std::string& title,
                               std::optional<std::int64_t> duration_ms,
                               const std::vector<recording_files::TranscriptSegment>& segments,
                               std::string_view status, std::optional<database::DateTimeUtc> created_at) {
    auto state = app.state().try_get<database::AppState>();
    if (!state) {
        log_error(LOG_TARGET, "停止录音写历史库失败（按 folder 查历史行）: {}", "the database is not available");
        return false;
    }
    const auto& pool = state->db.pool();

    // Two levels of result: the outer one says whether the query worked, the inner one whether a
    // row exists for the folder.
    auto found = database::RecordingRepository::find_by_folder_path(pool, folder_path);
    if (!found) {
        log_error(LOG_TARGET, "停止录音写历史库失败（按 folder 查历史行）: {}", found.error().message);
        return false;
    }
    std::string id;
    const bool reused = found->has_value();
    if (reused) {
        id = (*found)->id;
    } else {
        auto created = database::RecordingRepository::create(
            pool, {.title = title, .duration_ms = duration_ms, .folder_path = folder_path, .source = "realtime",
                   .created_at = created_at});
        if (!created) {
            log_error(LOG_TARGET, "停止录音写历史库失败（create_recording）: {}", created.error().message);
            return false;
        }
        id = std::move(*created);
    }
    // Compares the text, not the pointer. For a completed recording no status call is made.
    if (status != HISTORY_STATUS_COMPLETED) {
        // A failure here doesn't end the write: the segments are still stored, and they decide the
        // return value.
        if (auto marked = database::RecordingRepository::update_status(pool, id, status); !marked)
            log_error(LOG_TARGET, "停止录音写历史库失败（update_status）: {}", marked.error().message);
    }

    // A reused row may hold the page's merged transcript from an earlier save; an empty live
    // transcript has nothing better to put there.
    if (reused && segments.empty()) {
        log_info(LOG_TARGET, "💾 停止录音：历史记录已存在 recording_id={}，实时转写为空，保留已有段落", id);
        return true;
    }

    std::vector<database::TranscriptSegmentRow> rows;
    rows.reserve(segments.size());
    for (const auto& s : segments) {
        std::optional<std::string> cached;
        // The cache is asked by sequence number, and only for segments that carry no translation.
        if (s.translation.empty()) cached = translation::cached_translation(s.sequence_id);
        rows.push_back(history_row(s, id, cached));
    }
    // A new row with an empty transcript also comes here, with an empty list.
    if (auto replaced = database::TranscriptSegmentRepository::replace_for_recording(pool, id, rows); !replaced) {
        log_error(LOG_TARGET, "停止录音写历史库失败（replace_segments）: {}", replaced.error().message);
        return false;
    }
    log_info(LOG_TARGET, "💾 停止录音：历史记录已写库 recording_id={} segments={}（前端稍后会用合并版本覆盖）", id,
             rows.size());
    return true;
}

}  // namespace ql::recording
