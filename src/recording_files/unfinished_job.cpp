/*
 * Sets, removes and looks for a marker file in a folder; the state is on disk alone, so it
 * outlives the process.
 */
#include "recording_files/unfinished_job.h"

#include <system_error>

#include "common/log.h"
#include "platform_base/fs/atomic_file.h"

namespace ql::recording_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::recording_files::unfinished_job";
namespace fs = std::filesystem;

}  // namespace

Result<void> mark_unfinished_job(const fs::path& folder, std::string_view job) {
    return platform_base::fs::write_file_atomic(folder / UNFINISHED_JOB_MARKER, job);
}

void clear_unfinished_job(const fs::path& folder) {
    std::error_code ec;
    // Removing a missing mark sets no error, so clearing twice logs nothing.
    fs::remove(folder / UNFINISHED_JOB_MARKER, ec);
    if (ec) log_warn(LOG_TARGET, "cannot clear the job mark of {}: {}", folder.string(), ec.message());
}

bool carries_unfinished_job(const fs::path& folder) {
    std::error_code ec;
    // symlink_status does not follow links; a missing path or failed query also gives false,
    // without throwing.
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
    return fs::symlink_status(folder / UNFINISHED_JOB_MARKER, ec).type() == fs::file_type::regular;
}

}  // namespace ql::recording_files
