/*
 * Stores a finished transcript, either as a history recording in the database or as a text file.
 * For the database, the page's lines are decoded in full first, then the duration from the
 * folder's metadata.json and the lines already stored are read, and last one transaction finds or
 * creates the recording, replaces its segments, sets the duration and commits. The order matters,
 * since the early reads feed what the transaction writes. Saving to a file shares nothing with
 * that path: it makes the parent folder if needed and writes the content atomically.
 */
#include "history/save_transcript.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "common/log.h"
#include "database/repositories/recording.h"
#include "database/repositories/transcript_segment.h"
#include "database/sqlite/transaction.h"
#include "common/json.h"
#include "platform_base/fs/atomic_file.h"
#include "shared/ids.h"
#include "shared/segment_inputs.h"

namespace ql::history {

namespace {

constexpr const char* LOG_TARGET = "app_lib::api::api";
// The element count a line must have when it is sent as an array instead of an object; it has to
// match the fields that the shared decoder reads.
constexpr std::size_t SEGMENT_INPUT_FIELDS = 10;

using database::RecordingRepository;
using database::TranscriptSegmentRepository;
using database::TranscriptSegmentRow;
using Json = nlohmann::ordered_json;

constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();

// Handles the three number kinds of the JSON library apart, because each overflows differently. 90
// gives 90000, and 1.9996 gives 1999, the fraction being cut and not rounded. Anything that is not
// a number gives none.
std::optional<std::int64_t> seconds_to_ms(const nlohmann::json& v) {
    // is_number_integer is also true for unsigned values, so they are excluded here. The parser
    // stores non-negative integers as unsigned, which leaves this branch to negative numbers when
    // the value comes from parsed text.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto s = v.get<std::int64_t>();
        // Compared before multiplying, since signed overflow is undefined. The largest value let
        // through, 9223372036854775, still fits after the multiplication.
        if (s > I64_MAX / 1000) return I64_MAX;
        if (s < I64_MIN / 1000) return I64_MIN;
        return s * 1000;
    }
    if (v.is_number_unsigned()) {
        auto s = v.get<std::uint64_t>();
        return s > static_cast<std::uint64_t>(I64_MAX / 1000) ? I64_MAX : static_cast<std::int64_t>(s) * 1000;
    }
    if (v.is_number_float()) {
        double ms = std::trunc(v.get<double>() * 1000.0);
        // Tested before the range checks because comparisons with NaN are false, and it would
        // otherwise reach the cast.
        if (std::isnan(ms)) return std::nullopt;
        // As a double this constant rounds up to 2^63, the first value that no longer fits, so >=
        // is needed: converting it to a 64-bit integer would be undefined.
        if (ms >= 9223372036854775807.0) return I64_MAX;
        if (ms <= -9223372036854775808.0) return I64_MIN;
        return static_cast<std::int64_t>(ms);
    }
    return std::nullopt;
}

// The first `n` characters (not bytes) of UTF-8 text.
std::string log_preview(const std::string& s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        // Takes one leading byte, then the inner loop takes its continuation bytes (binary
        // 10xxxxxx). The cut thus falls between characters: for "éa" and n = 1 the result is the
        // two bytes of "é".
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return s.substr(0, i);
}

std::string debug_int(const std::optional<std::int64_t>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

// Checks the length of an array before decoding, so nine elements are answered with "invalid
// length 9" and the expected count. Objects and other shapes go straight to the shared decoder.
Result<shared::RecordingSegmentInput> read_line(const nlohmann::json& v) {
    if (v.is_array() && v.size() != SEGMENT_INPUT_FIELDS)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("invalid length {}, expected struct RecordingSegmentInput with {} elements",
                                 v.size(), SEGMENT_INPUT_FIELDS)};
    return shared::decode_recording_segment_input(v);
}

Json success(const std::string& recording_id) {
    Json out;
    out["message"] = "Transcript saved successfully";
    out["recording_id"] = recording_id;
    out["status"] = "success";
    return out;
}

}  // namespace

// Each failure on the way gives none and no error, and the save then falls back to the end times
// of the lines.
std::optional<std::int64_t> metadata_duration_ms(const std::string& folder_path) {
    const auto text = platform_base::fs::read_file(std::filesystem::path(folder_path) / "metadata.json");
    if (!text) return std::nullopt;
    auto j = ql::json::parse_or_discarded(*text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto it = j.find("duration_seconds");
    if (it == j.end()) return std::nullopt;
    return seconds_to_ms(*it);
}

// Reads the file in the same forgiving way; a `created_at` that is not a string also counts as
// absent. Without a start time, the new row is created with no explicit creation time.
std::optional<database::DateTimeUtc> metadata_start_time(const std::string& folder_path) {
    const auto text = platform_base::fs::read_file(std::filesystem::path(folder_path) / "metadata.json");
    if (!text) return std::nullopt;
    auto j = ql::json::parse_or_discarded(*text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto it = j.find("created_at");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return database::parse_date_time_utc(it->get_ref<const std::string&>());
}

Result<Json> api_save_transcript(const database::ConnectionPool& pool, const std::string& recording_title,
                                 const std::vector<SegmentLine>& segments,
                                 const std::optional<std::string>& folder_path,
                                 const std::optional<std::string>& auth_token) {
    log_info(LOG_TARGET, "api_save_transcript called for recording: {}, segments: {}, folder_path: {}, auth_token: {}",
             recording_title, segments.size(), json::debug_optional(folder_path), auth_token.has_value());
    if (!segments.empty()) {
        std::string first;
        // dump throws on text that is not valid UTF-8. The text is wanted for the log alone, so
        // the exception is swallowed and an empty string is logged.
        try {
            first = segments.front().value.dump();
        } catch (const nlohmann::json::exception&) {
        }
        log_debug(LOG_TARGET, "First segment data: {}", first);
    }

    std::vector<shared::RecordingSegmentInput> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments) {
        // One unreadable line refuses the whole save. This happens before any database access, so
        // nothing has to be undone.
        auto line = read_line(s.value);
        if (!line) {
            log_error(LOG_TARGET, "Failed to parse transcript segments: {}", line.error().message);
            return Error{ErrorKind::InvalidInput,
                         fmt::format("Invalid transcript data format: {}. Please check the data structure.",
                                     line.error().message)};
        }
        lines.push_back(std::move(*line));
    }
    if (!lines.empty())
        log_debug(LOG_TARGET, "First parsed segment: text='{}', start_ms={}, end_ms={}",
                  log_preview(lines.front().text, 50), debug_int(lines.front().start_ms),
                  debug_int(lines.front().end_ms));

    // An empty path counts as no folder: neither metadata nor an existing recording is looked up
    // for it.
    bool has_folder = folder_path && !folder_path->empty();
    // Read before the write lock is taken: the file system never holds up other writers.
    // Plain value and flag: g++ 12 misreads an optional here as maybe uninitialised.
    std::int64_t duration_ms = 0;
    bool has_duration = false;
    if (has_folder) {
        if (auto m = metadata_duration_ms(*folder_path)) {
            duration_ms = *m;
            has_duration = true;
        }
    }

    // The lines already stored for this folder's recording (written by the native side at stop):
    // a page that was reloaded during the recording saves only what it saw since, and the
    // earlier lines must not go with the replace.
    std::optional<std::string> stored_id;
    std::vector<TranscriptSegmentRow> stored;
    // With no lines from the page nothing will be replaced, so the stored ones need not be
    // fetched.
    if (has_folder && !lines.empty()) {
        auto found = RecordingRepository::find_by_folder_path(pool, *folder_path);
        if (found && *found) {
            stored_id = (*found)->id;
            if (auto rows = TranscriptSegmentRepository::list_for_recording(pool, *stored_id)) stored = std::move(*rows);
        }
    }

    // Both helpers log the cause with the title and wrap it for the page. They differ in the text,
    // which tells whether creating the recording or saving its content failed.
    auto create_failed = [&](const Error& e) -> Error {
        log_error(LOG_TARGET, "Error creating recording for '{}': {}", recording_title, e.message);
        return Error{ErrorKind::Database, fmt::format("Failed to create recording: {}", e.message)};
    };
    auto save_failed = [&](const Error& e) -> Error {
        log_error(LOG_TARGET, "Error saving segments for '{}': {}", recording_title, e.message);
        return Error{ErrorKind::Database, fmt::format("Failed to save segments: {}", e.message)};
    };

    // Lookup, title, segments and duration commit together: a failure leaves neither an
    // empty new recording nor a renamed one with its old segments.
    auto tx = database::Transaction::begin(pool);
    if (!tx) return create_failed(tx.error());

    std::optional<std::string> recording_id;
    if (has_folder) {
        // Looked up again inside the transaction, because another writer may have added or removed
        // the recording since the first lookup. This id is the one written to.
        auto found = RecordingRepository::find_by_folder_path(*tx, *folder_path);
        if (found && *found) recording_id = (*found)->id;
    }
    if (recording_id) {
        auto renamed = RecordingRepository::update_title(*tx, *recording_id, recording_title);
        // A failed title update is ignored, unless the database dropped the transaction with it.
        if (!renamed && !tx->connection().in_transaction()) return save_failed(renamed.error());
        log_info(LOG_TARGET, "api_save_transcript: reusing existing recording {} for folder {}", *recording_id,
                 *folder_path);
    } else {
        auto created = RecordingRepository::create(
            *tx, database::NewRecording{.title = recording_title,
                                        .folder_path = folder_path,
                                        .created_at = has_folder ? metadata_start_time(*folder_path) : std::nullopt});
        if (!created) return create_failed(created.error());
        recording_id = std::move(*created);
    }

    // Starts at the minimum so that the first end time replaces it; has_end tells whether there
    // was one at all.
    std::int64_t largest_end = I64_MIN;
    bool has_end = false;
    if (!lines.empty()) {
        std::vector<TranscriptSegmentRow> rows;
        rows.reserve(lines.size());
        for (auto& line : lines) {
            if (line.end_ms) {
                largest_end = std::max(largest_end, *line.end_ms);
                has_end = true;
            }
            // A line without an id gets a new one, and a missing start is stored as 0, while a
            // missing end stays absent. The strings are moved out, so `lines` must not be read for
            // its text after this loop.
            rows.push_back(TranscriptSegmentRow{
                .id = line.id.empty() ? shared::new_segment_id() : std::move(line.id),
                .recording_id = *recording_id,
                .text = std::move(line.text),
                .start_ms = line.start_ms.value_or(0),
                .end_ms = line.end_ms,
                .speaker = std::move(line.speaker),
                .source = std::move(line.source),
                .translation = line.translation.value_or(std::string()),
                .created_at = database::now_utc(),
            });
        }
        // Stored lines that end before the page's first one are lines the page never saw.
        if (stored_id == recording_id) {
            // Reached when both lookups gave the same recording. Otherwise the fetched lines
            // belong to another recording, or there are none, and must not be mixed in.
            std::int64_t first_start = INT64_MAX;
            for (const auto& r : rows) first_start = std::min(first_start, r.start_ms);
            std::vector<TranscriptSegmentRow> kept;
            // Suppose the page's first line starts at 60000. A stored line from 0 to 5000 is kept,
            // but one from 58000 to 61000 overlaps and is left to the replace. A stored line
            // without an end is dropped too, as it cannot be shown to be earlier.
            for (auto& s : stored)
                if (s.start_ms < first_start && s.end_ms && *s.end_ms <= first_start) kept.push_back(std::move(s));
            if (!kept.empty()) {
                log_info(LOG_TARGET, "api_save_transcript: keeping {} earlier lines the page did not have", kept.size());
                // Placed in front, in the order they were read, so the earlier speech comes before
                // the page's lines.
                rows.insert(rows.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
            }
        }
        // An empty list keeps what is stored (the segments written at stop, for one).
        if (auto r = TranscriptSegmentRepository::replace_for_recording(*tx, *recording_id, rows); !r)
            return save_failed(r.error());
    }

    // The metadata duration takes precedence. Without it the latest end counts, wherever that line
    // stands: ends of 4200, 9800 and 7000 give 9800. With neither, the stored duration is not
    // touched.
    if (!has_duration && has_end) {
        duration_ms = largest_end;
        has_duration = true;
    }
    if (has_duration) {
        // A failed duration update is only logged, and the commit is still tried, so that it does
        // not by itself cost the user the transcript.
        if (auto r = RecordingRepository::update_duration(*tx, *recording_id, duration_ms); !r)
            log_warn(LOG_TARGET, "Failed to update duration for recording {}: {}", *recording_id, r.error().message);
    }
    if (auto r = tx->commit(); !r) return save_failed(r.error());

    log_info(LOG_TARGET, "Successfully saved transcript and created recording with id: {}", *recording_id);
    return success(*recording_id);
}

Result<void> save_transcript(const std::string& file_path, const std::string& content) {
    constexpr const char* CORE_TARGET = "app_lib";
    log_info(CORE_TARGET, "Saving transcript to: {}", file_path);
    const std::filesystem::path path(file_path);
    // Empty for a bare name such as "notes.txt", which goes to the current folder and needs no
    // directory made.
    const auto parent = path.parent_path();
    // Passing an error code keeps the filesystem calls from throwing. create_directories clears it
    // on success, so the test below sees that call's outcome and not one left by exists.
    std::error_code ec;
    // A parent that exists as anything (a file included) is left alone; the write reports it.
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create directory: {}", ec.message())};
    }
    if (auto w = platform_base::fs::write_file_atomic(path, content); !w)
        return Error{ErrorKind::Io, fmt::format("Failed to write transcript: {}", w.error().message)};
    log_info(CORE_TARGET, "Transcript saved successfully");
    return {};
}

}  // namespace ql::history
