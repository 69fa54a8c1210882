/*
 * Answers the page's requests to list, read, delete and rename recordings. Each command logs its
 * call, makes one repository call and turns the outcome into JSON or an error. Commands that take
 * an id read that outcome in two layers: a failed Result is a storage error, while an empty
 * optional or a false inside a good one means that no row matched. Of the token, the log shows
 * whether one was given, not its value.
 */
#include "history/recording_commands.h"

#include <fmt/format.h>

#include "common/log.h"
#include "database/repositories/recording.h"
#include "history/recording_views.h"

namespace ql::history {

namespace {

constexpr const char* LOG_TARGET = "app_lib::api::api";

using database::RecordingRepository;

// Storage failures and missing rows differ in kind, so a caller can tell them apart without
// reading the text.
Error fail(std::string message) { return Error{ErrorKind::Database, std::move(message)}; }
Error not_found(std::string message) { return Error{ErrorKind::NotFound, std::move(message)}; }

// The list form of recording_summary_json, built straight from the row: the list is the hot
// path.
Json list_item_json(const database::RecordingSummaryView& r) {
    Json item = Json::object();
    // In nlohmann's ordered JSON an object is a vector of pairs. Appending to it directly skips
    // the search for an existing key that operator[] makes, but then nothing catches a duplicate,
    // so each name must be added once.
    auto& members = item.get_ref<Json::object_t&>();
    // The count matches the members appended below; with a new member it should grow too, or the
    // vector reallocates for each row.
    members.reserve(r.folder_path ? 5 : 4);
    members.emplace_back("id", r.id);
    members.emplace_back("title", r.title);
    members.emplace_back("created_at", r.created_at);
    members.emplace_back("updated_at", r.updated_at);
    // Without a folder the member is left out, not set to null.
    if (r.folder_path) members.emplace_back("folder_path", *r.folder_path);
    return item;
}

}  // namespace

Result<Json> api_get_recordings(const database::ConnectionPool& pool, const Token& auth_token) {
    log_info(LOG_TARGET, "api_get_recordings called with auth_token(native): {}", auth_token.has_value());
    auto out = Json::array();
    // Refers to the array inside `out`, so `out` must not be reassigned while rows are being
    // added.
    auto& items = out.get_ref<Json::array_t&>();
    // Each row becomes JSON inside the callback, so nothing holds on to the view once the visit
    // moves to the next row.
    auto listed = RecordingRepository::visit_summaries(
        pool, [&](const database::RecordingSummaryView& r) { items.push_back(list_item_json(r)); });
    // A failure part of the way through discards the rows collected so far; the page gets the
    // error, not a shortened list.
    if (!listed) {
        log_error(LOG_TARGET, "Error getting recordings: {}", listed.error().message);
        return fail(listed.error().message);
    }
    log_info(LOG_TARGET, "Successfully got {} recordings", items.size());
    return out;
}

Result<Json> api_get_recording(const database::ConnectionPool& pool, const std::string& recording_id,
                               const Token& auth_token) {
    log_info(LOG_TARGET, "api_get_recording called(native) for recording_id: {}, auth_token: {}", recording_id,
             auth_token.has_value());
    // Reads the row and its whole transcript, which the detail view needs;
    // api_get_recording_metadata is the lighter call.
    auto found = RecordingRepository::get_with_segments(pool, recording_id);
    if (!found) {
        log_error(LOG_TARGET, "Error retrieving recording {}: {}", recording_id, found.error().message);
        return fail(fmt::format("Failed to retrieve recording: {}", found.error().message));
    }
    if (!*found) {
        log_warn(LOG_TARGET, "Recording not found: {}", recording_id);
        return not_found(fmt::format("Recording not found: {}", recording_id));
    }
    log_info(LOG_TARGET, "Successfully retrieved recording {}", recording_id);
    // The first * opens the Result and the second the optional, both tested above.
    return recording_detail_json(**found);
}

Result<Json> api_get_recording_metadata(const database::ConnectionPool& pool, const std::string& recording_id) {
    log_info(LOG_TARGET, "api_get_recording_metadata called for recording_id: {}", recording_id);
    // The row alone: reading a long transcript only to drop it held the database's read lock
    // for seconds.
    auto found = RecordingRepository::get(pool, recording_id);
    if (!found) {
        log_error(LOG_TARGET, "Error retrieving recording metadata {}: {}", recording_id, found.error().message);
        return fail(fmt::format("Failed to retrieve recording metadata: {}", found.error().message));
    }
    if (!*found) {
        log_warn(LOG_TARGET, "Recording not found: {}", recording_id);
        return not_found(fmt::format("Recording not found: {}", recording_id));
    }
    log_info(LOG_TARGET, "Successfully retrieved recording metadata {}", recording_id);
    // Built from the row alone, so this view has no segments to draw on.
    return recording_view_json(**found);
}

Result<Json> api_delete_recording(const database::ConnectionPool& pool, const std::string& recording_id,
                                  const Token& auth_token) {
    log_info(LOG_TARGET, "api_delete_recording called for recording_id(native): {}, auth_token: {}", recording_id,
             auth_token.has_value());
    auto deleted = RecordingRepository::remove(pool, recording_id);
    if (!deleted) {
        log_error(LOG_TARGET, "Error deleting recording {}: {}", recording_id, deleted.error().message);
        return fail(fmt::format("Failed to delete recording: {}", deleted.error().message));
    }
    // A good Result holding false means that nothing was removed. Deleting the same id twice
    // therefore answers success first and NotFound the second time.
    if (!*deleted) {
        log_warn(LOG_TARGET, "Recording not found or already deleted: {}", recording_id);
        return not_found(fmt::format("Recording not found or could not be deleted: {}", recording_id));
    }
    log_info(LOG_TARGET, "Successfully deleted recording {}", recording_id);
    Json out;
    out["message"] = "Recording deleted successfully";
    out["status"] = "success";
    return out;
}

Result<Json> api_save_recording_title(const database::ConnectionPool& pool, const std::string& recording_id,
                                      const std::string& title, const Token& auth_token) {
    log_info(LOG_TARGET, "api_save_recording_title called for recording_id: {}, auth_token: {}", recording_id,
             auth_token.has_value());
    // The title is handed on as received, without trimming. Characters that do not suit a file
    // name can stay in it, because sanitize_file_name replaces them at export.
    auto updated = RecordingRepository::update_title(pool, recording_id, title);
    if (!updated) {
        log_error(LOG_TARGET, "Failed to update recording {}", updated.error().message);
        return fail(fmt::format("Failed to update recording: {}", updated.error().message));
    }
    // False means that no row has this id; renaming does not create one.
    if (!*updated) {
        log_error(LOG_TARGET, "No recording found with id {}", recording_id);
        return not_found(fmt::format("No recording found with id {}", recording_id));
    }
    log_info(LOG_TARGET, "Successfully saved recording title");
    // Unlike the answer to a delete, this one has no "status" member, so a caller must go by the
    // Result.
    Json out;
    out["message"] = "Recording title saved successfully";
    return out;
}

}  // namespace ql::history
