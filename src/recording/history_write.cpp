#include "recording/history_write.h"

#include "database/repositories/recording.h"

namespace ql::recording {

Result<std::string> save_recording_to_history(const database::ConnectionPool& pool, const std::string& folder_path,
                                              const std::string& title, std::optional<std::int64_t> duration_ms,
                                              const std::vector<database::TranscriptSegmentRow>& rows) {
    auto found = database::RecordingRepository::find_by_folder_path(pool, folder_path);
    if (!found) return found.error();
    std::string id;
    if (*found) {
        id = (*found)->id;
    } else {
        auto created = database::RecordingRepository::create(
            pool, {.title = title, .duration_ms = duration_ms, .folder_path = folder_path, .source = "realtime"});
        if (!created) return created.error();
        id = std::move(*created);
    }
    if (auto r = database::TranscriptSegmentRepository::replace_for_recording(pool, id, rows); !r) return r.error();
    return id;
}

}  // namespace ql::recording
