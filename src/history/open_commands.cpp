/*
 * Checks a target before passing it to an opener, which is a parameter, so a caller can put in one
 * that launches nothing. The folder is looked up by recording id and is not taken from the caller,
 * while the link comes from the caller and must pass the web address test. Folder errors are plain
 * texts; link errors are keyed messages.
 */
#include "history/open_commands.h"

#include <system_error>

#include <fmt/format.h>

#include "common/log.h"
#include "database/repositories/recording.h"
#include "history/unicode_text.h"
#include "platform/open/web_address.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_TARGET = "app_lib::api::api";

}  // namespace

Result<void> open_recording_folder(const database::ConnectionPool& pool, const std::string& recording_id,
                                   const FolderOpener& open) {
    log_info(LOG_TARGET, "open_recording_folder called for recording_id: {}", recording_id);
    auto found = database::RecordingRepository::get(pool, recording_id);
    if (!found) return Error{ErrorKind::Database, fmt::format("Database error: {}", found.error().message)};
    if (!*found) {
        log_warn(LOG_TARGET, "Recording not found: {}", recording_id);
        return Error{ErrorKind::NotFound, "Recording not found"};
    }
    // Refers into `found`, which must outlive each use of `folder` below.
    const auto& folder = (*found)->folder_path;
    if (!folder) {
        log_warn(LOG_TARGET, "Recording {} has no folder_path set", recording_id);
        return Error{ErrorKind::NotFound, "Recording folder path not available for this recording"};
    }
    log_info(LOG_TARGET, "Opening recording folder: {}", *folder);
    std::error_code ec;
    // With an error code, is_directory answers false instead of throwing, so a folder that cannot
    // be examined is reported like a missing one.
    if (folder->empty() || !fs::is_directory(*folder, ec)) {
        log_warn(LOG_TARGET, "Folder path does not exist: {}", *folder);
        return Error{ErrorKind::NotFound, fmt::format("Recording folder not found: {}", *folder)};
    }
    // The opener's error kind is kept; the text alone gains a prefix.
    if (auto opened = open(*folder); !opened)
        return Error{opened.error().kind, fmt::format("Failed to open folder: {}", opened.error().message)};
    log_info(LOG_TARGET, "Successfully opened folder: {}", *folder);
    return {};
}

Result<void> open_external_url(const std::string& url, const UrlOpener& open) {
    // The test and the opener both get this trimmed copy, so what was checked is what is opened.
    const std::string trimmed(trim_white_space(url));
    if (trimmed.empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::LINK_EMPTY, {});
    // Checked here as well, so no other scheme ever reaches an opener.
    if (!platform::is_web_uri(trimmed))
        return keyed_error(ErrorKind::InvalidInput, message_keys::OPEN_LINK_FAILED, {{"error", "only http and https links are opened"}});
    if (auto opened = open(trimmed); !opened)
        return keyed_error(opened.error().kind, message_keys::OPEN_LINK_FAILED, {{"error", opened.error()}});
    return {};
}

}  // namespace ql::history
