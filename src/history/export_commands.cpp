/*
 * Turns a stored recording into a file on disk. Both entry points load the recording, settle the
 * folder and hand finished text to write_export_file, which looks for a free name. The transcript
 * export first narrows the segments to one source, puts in the speaker names and renders the text,
 * so an unknown format or an empty selection fails before a folder is created. The first failing
 * step ends the call, except that missing speaker names leave the ids in place.
 */
#include "history/export_commands.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "database/repositories/recording.h"
#include "history/export_formats.h"
#include "history/export_paths.h"
#include "history/side_files.h"
#include "history/unicode_text.h"
#include "platform_base/fs/atomic_file.h"
#include "shared/file_texts.h"
#include "shared/text_utils.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_TARGET = "app_lib::api::api";
constexpr std::string_view OFFLINE_SOURCE = "offline_asr";
constexpr std::string_view REALTIME_SOURCE = "realtime";

using database::RecordingWithSegments;
using Json = nlohmann::ordered_json;

// The answer has two layers: a failed Result is a storage error, while an empty optional inside a
// good one means that no row has this id. They become Database and NotFound, so callers can tell
// them apart by kind.
Result<RecordingWithSegments> load(const database::ConnectionPool& pool, const std::string& recording_id) {
    auto found = database::RecordingRepository::get_with_segments(pool, recording_id);
    if (!found) return Error{ErrorKind::Database, fmt::format("Failed to load recording: {}", found.error().message)};
    if (!*found) return Error{ErrorKind::NotFound, fmt::format("Recording not found: {}", recording_id)};
    return std::move(**found);
}

std::vector<TranscriptSegmentRow> select_segments(std::vector<TranscriptSegmentRow> all,
                                                  const std::optional<std::string>& source) {
    // Without a source, or with one that is neither of the two known values, all segments stay.
    if (!source || (*source != OFFLINE_SOURCE && *source != REALTIME_SOURCE)) return all;
    const bool offline = *source == OFFLINE_SOURCE;
    // The split is offline against the rest. For "realtime", `offline` is false, so an
    // "offline_asr" row gives true != false and goes, while a row with any other source value
    // stays.
    std::erase_if(all, [&](const TranscriptSegmentRow& s) { return (s.source == OFFLINE_SOURCE) != offline; });
    return all;
}

// The names the user gave the speakers (speakers.json) in place of their ids, as the page shows
// them. An unreadable file leaves the ids, which still tell the speakers apart.
void apply_speaker_names(std::vector<TranscriptSegmentRow>& segments, const database::Recording& recording) {
    if (!recording.folder_path) return;
    auto names = api_get_speaker_names(*recording.folder_path);
    if (!names) {
        log_warn(LOG_TARGET, "export keeps the speaker ids: {}", names.error().message);
        return;
    }
    if (!names->is_object()) return;
    for (auto& s : segments) {
        if (!s.speaker) continue;
        auto named = names->find(*s.speaker);
        // An empty or non-string name keeps the id: has_speaker treats empty text as no speaker,
        // so the line would lose its speaker altogether.
        if (named != names->end() && named->is_string() && !named->get<std::string>().empty())
            s.speaker = named->get<std::string>();
    }
}

// Tests the same two values as select_segments, so the name tells which part was exported; any
// other source, which selects all segments, adds nothing.
std::string file_suffix(const std::optional<std::string>& source) {
    if (source == OFFLINE_SOURCE) return "_offline";
    if (source == REALTIME_SOURCE) return "_realtime";
    return "";
}

struct Rendered {
    std::string text;
    std::string extension;
};

Result<Rendered> render(const std::string& format, const RecordingWithSegments& r,
                        const std::vector<TranscriptSegmentRow>& segments, std::string_view lang) {
    // "SRT" and "srt" are the same format. The extension is returned without its dot, which the
    // caller adds, and "markdown" shortens to "md".
    const std::string lowered = to_lower(format);
    if (lowered == "txt") return Rendered{export_txt(r.recording, segments), "txt"};
    if (lowered == "srt") return Rendered{export_srt(segments), "srt"};
    if (lowered == "md" || lowered == "markdown") return Rendered{export_markdown(r.recording, segments, lang), "md"};
    return Error{ErrorKind::InvalidInput,
                 fmt::format("Unsupported export format: {}. Use txt, srt or markdown.", lowered)};
}

Result<fs::path> prepare_folder(const database::ConnectionPool& pool, const std::optional<std::string>& output_dir,
                                const RecordingWithSegments& r) {
    auto dir = resolve_export_dir(pool, output_dir, r.recording.folder_path);
    if (!dir) return dir.error();
    std::error_code ec;
    // A folder that already exists sets no error here, so repeated exports into it go through.
    fs::create_directories(*dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create export directory: {}", ec.message())};
    return fs::path(*dir);
}

// The meeting's own summaries, which a later summary save writes by name: an export never takes
// one of these names in the meeting's folder.
constexpr std::string_view MEETING_SUMMARY_NAMES[] = {"_summary_realtime.md", "_summary_offline.md"};

// Guards against titles that happen to form a reserved name: the title "_summary" exported as
// Markdown from the offline source gives "_summary_offline.md".
bool names_a_meeting_summary(const fs::path& folder, const std::string& name, const RecordingWithSegments& r) {
    if (!r.recording.folder_path) return false;
    std::error_code ec;
    // Compares the directories themselves, not their spelling, so a path through a link or with
    // ".." in it is recognised too. If the comparison fails, the answer is false and no name is
    // held back.
    if (!fs::equivalent(folder, fs::path(*r.recording.folder_path), ec)) return false;
    for (auto reserved : MEETING_SUMMARY_NAMES)
        if (name == reserved) return true;
    return false;
}

// Writes `text` under "<stem><ext>", or "<stem> (2)<ext>", "<stem> (3)<ext>"… when that name is
// taken: an export never replaces a file, another export's or the user's. The path written.
Result<fs::path> write_export_file(const fs::path& folder, const std::string& stem, const std::string& ext,
                                   std::string_view text, const RecordingWithSegments& r) {
    // Bounds the search, so a folder full of taken names ends in an error.
    constexpr int MAX_TRIES = 1000;
    for (int n = 1; n <= MAX_TRIES; ++n) {
        const std::string name = n == 1 ? stem + ext : fmt::format("{} ({}){}", stem, n, ext);
        // A reserved name uses up its number: "_summary_offline.md" is passed over and
        // "_summary_offline (2).md" is tried next.
        if (names_a_meeting_summary(folder, name, r)) continue;
        const fs::path path = folder / name;
        auto written = platform_base::fs::write_file_if_absent(path, text);
        // An error ends the search at once; a plain false means that the name is taken, and the
        // next number is tried.
        if (!written) return written.error();
        if (*written) return path;
    }
    return Error{ErrorKind::Io, fmt::format("no free file name for '{}{}' in '{}'", stem, ext, folder.string())};
}

}  // namespace

Result<Json> api_export_recording(const database::ConnectionPool& pool, const std::string& recording_id,
                                  const std::string& format, const std::optional<std::string>& source,
                                  const std::optional<std::string>& output_dir, std::string_view lang) {
    log_info(LOG_TARGET, "api_export_recording called: id={}, format={}, source={}, output_dir={}", recording_id,
             format, json::debug_optional(source), json::debug_optional(output_dir));
    auto loaded = load(pool, recording_id);
    if (!loaded) return loaded.error();
    // The segments are moved out of `loaded` here, so later steps must use this vector; from
    // `loaded` they read the recording row alone.
    auto segments = select_segments(std::move(loaded->segments), source);
    // Also the answer for a recording that has no segments at all.
    if (segments.empty()) return Error{ErrorKind::NotFound, "No segments to export for the selected source"};
    apply_speaker_names(segments, loaded->recording);
    auto rendered = render(format, *loaded, segments, lang);
    if (!rendered) return rendered.error();
    auto folder = prepare_folder(pool, output_dir, *loaded);
    if (!folder) return folder.error();

    // With the title "Plan/Review", source "offline_asr" and format "srt" the first name tried is
    // "Plan_Review_offline.srt".
    auto path = write_export_file(*folder, sanitize_file_name(loaded->recording.title) + file_suffix(source),
                                  "." + rendered->extension, rendered->text, *loaded);
    if (!path) return Error{ErrorKind::Io, fmt::format("Failed to write export file: {}", path.error().message)};
    // A file name may hold bytes that are not UTF-8, which nlohmann's dump rejects by default, so
    // the answer carries a converted text while the file keeps its real name.
    const std::string shown = shared::utf8_lossy(path->string());
    log_info(LOG_TARGET, "Exported recording {} to {}", recording_id, shown);
    Json out;
    out["path"] = shown;
    out["status"] = "success";
    return out;
}

Result<std::string> summary_export_markdown(const database::ConnectionPool& pool, const std::string& recording_id,
                                            const std::string& content, const std::optional<std::string>& output_dir,
                                            std::string_view lang) {
    // Loaded for the title and the meeting folder; `content` comes from the caller and is not
    // compared with anything stored.
    auto loaded = load(pool, recording_id);
    if (!loaded) return loaded.error();
    auto folder = prepare_folder(pool, output_dir, *loaded);
    if (!folder) return folder.error();

    // The suffix is added after the title is sanitized, so it does not count towards the title's
    // length limit.
    auto path = write_export_file(*folder, sanitize_file_name(loaded->recording.title) + shared::file_texts(lang).summary_suffix, ".md",
                                  content, *loaded);
    if (!path) return Error{ErrorKind::Io, fmt::format("Failed to write summary export: {}", path.error().message)};
    std::string shown = shared::utf8_lossy(path->string());
    log_info(LOG_TARGET, "Exported summary for {} to {}", recording_id, shown);
    return shown;
}

}  // namespace ql::history
