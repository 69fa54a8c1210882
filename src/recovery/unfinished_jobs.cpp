/*
 * Sweeps the recordings folder in two passes while holding both the import and the merge slot. The
 * first pass collects the marked paths; the second looks each up in the history and clears the
 * mark, removes the folder or, when the lookup fails, leaves both as they are.
 */
#include "recovery/unfinished_jobs.h"

#include <system_error>

#include "common/log.h"
#include "database/repositories/recording.h"
#include "recording_files/unfinished_job.h"
#include "shared/job_slots.h"
#include "shared/text_utils.h"

namespace ql::recovery {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::orphan_recovery";
namespace fs = std::filesystem;

}  // namespace

std::vector<fs::path> remove_unfinished_job_folders(const fs::path& recordings, const database::ConnectionPool& pool) {
    std::vector<fs::path> removed;
    if (!shared::claim_import_slot()) return removed;
    // Held from here on, so the early return after a refused merge claim gives the import slot
    // back too.
    shared::SlotRelease import_slot(&shared::release_import_slot);
    if (shared::claim_merge_slot() != shared::SlotClaim::Claimed) return removed;
    shared::SlotRelease merge_slot(&shared::release_merge_slot);

    std::error_code ec;
    fs::directory_iterator listing(recordings, ec);
    if (ec) return removed;
    // Collected before anything is removed, because whether a directory iterator sees changes made
    // during its walk is unspecified.
    std::vector<fs::path> marked;
    for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (recording_files::carries_unfinished_job(it->path())) marked.push_back(it->path());
    }
    for (const auto& folder : marked) {
        auto row = database::RecordingRepository::find_by_folder_path(pool, shared::utf8_lossy(folder.string()));
        if (!row) {
            log_warn(LOG_TARGET, "cannot check the history for {}: {}", folder.string(), row.error().message);
            continue;
        }
        // The outer value says the lookup worked, the inner one that a row exists.
        if (*row) {
            recording_files::clear_unfinished_job(folder);
            continue;
        }
        std::error_code rm;
        fs::remove_all(folder, rm);
        if (rm) {
            log_warn(LOG_TARGET, "cannot remove what an interrupted job left in {}: {}", folder.string(), rm.message());
            continue;
        }
        log_info(LOG_TARGET, "removed what an interrupted job left: {}", folder.string());
        removed.push_back(folder);
    }
    return removed;
}

}  // namespace ql::recovery
