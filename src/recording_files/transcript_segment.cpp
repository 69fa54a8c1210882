/*
 * Converts transcript segments between their struct, the entries of transcripts.json, and the form
 * given to a page, and writes that file. Each segment is rendered to its own indented entry, and
 * one function joins entries into the document, so kept entries and freshly made ones give the
 * same layout. Both write functions take the same lock and end in the same atomic replace. Reading
 * accepts a segment as an object or as an array, and both ways share one field order and one set
 * of type checks.
 */
#include "recording_files/transcript_segment.h"

#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "recording_files/transcripts_file.h"

namespace ql::recording_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_saver";

// Every writer of a live transcripts.json in the process goes through this one lock.
std::mutex& transcript_file_lock() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static std::mutex m;
    return m;
}

// The plain json type sorts its keys, which matches the sorted keys of the surrounding document.
// An empty translation is left out instead of being written as "", and read_transcript_segment
// turns the missing key back into an empty string.
nlohmann::json file_object(const TranscriptSegment& s) {
    nlohmann::json j;  // sorted keys
    j["audio_end_time"] = s.audio_end_time;
    j["audio_start_time"] = s.audio_start_time;
    j["confidence"] = json::f32_wide(s.confidence);
    j["display_time"] = s.display_time;
    j["duration"] = s.duration;
    j["id"] = s.id;
    j["sequence_id"] = s.sequence_id;
    j["text"] = s.text;
    if (!s.translation.empty()) j["translation"] = s.translation;
    return j;
}

// Under transcript_file_lock.
Result<void> replace_transcripts_file_locked(const std::filesystem::path& folder, std::string_view bytes,
                                             std::size_t segments) {
    const auto target = folder / TRANSCRIPTS_FILE;
    if (auto ok = platform_base::fs::write_file_atomic(target, bytes); !ok) {
        // The start of the message decides which error is reported, so this test depends on the
        // wording of the writer: if "replace " changes there, a failed rename is reported as a
        // failed temp file.
        const auto& message = ok.error().message;
        // The writer names the failed step first; only "replace" is the rename.
        if (message.starts_with("replace ")) {
            log_error(LOG_TARGET, "Failed to rename transcript file to {}: {}", target.string(), message);
            return Error{ErrorKind::Io, "Failed to rename transcript file: " + message};
        }
        log_error(LOG_TARGET, "Failed to write transcript temp file to {}: {}", target.string(), message);
        return Error{ErrorKind::Io, "Failed to write temp file: " + message};
    }
    log_debug(LOG_TARGET, "增量写 transcripts.json：{} 段（后台合并写）", segments);
    return {};
}

Error invalid(std::string message) { return Error{ErrorKind::InvalidInput, std::move(message)}; }

// The library calls every number just "number"; the error texts need to tell a float from an
// integer.
std::string type_name(const nlohmann::json& v) {
    if (v.is_number_float()) return "floating point";
    if (v.is_number_unsigned()) return "integer";
    if (v.is_number_integer()) return "integer";
    return v.type_name();
}

Result<void> read_f64(const nlohmann::json& v, double& out) {
    // Integers pass as well: 3 is read as 3.0.
    if (!v.is_number()) return invalid(fmt::format("invalid type: {}, expected f64", type_name(v)));
    out = v.get<double>();
    return {};
}

Result<void> read_f32(const nlohmann::json& v, float& out) {
    if (!v.is_number()) return invalid(fmt::format("invalid type: {}, expected f32", type_name(v)));
    out = static_cast<float>(v.get<double>());
    return {};
}

Result<void> read_u64(const nlohmann::json& v, std::uint64_t& out) {
    // Parsed JSON holds non-negative integers as unsigned, but a value built in code from a signed
    // int stays signed, so the next branch accepts it when it is not negative. Both -1 and 5.0 are
    // refused.
    if (v.is_number_unsigned()) out = v.get<std::uint64_t>();
    else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    else return invalid(fmt::format("invalid type: {}, expected u64", type_name(v)));
    return {};
}

Result<void> read_text(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return invalid(fmt::format("invalid type: {}, expected a string", type_name(v)));
    out = v.get<std::string>();
    return {};
}

// The order is a contract: a position here is the index that read_field switches on and the place
// of the field in the array form. The optional translation must stay last, at index 8.
constexpr std::array<std::string_view, 9> FIELDS = {"id", "text", "audio_start_time", "audio_end_time", "duration",
                                                    "display_time", "confidence", "sequence_id", "translation"};

Result<void> read_field(std::size_t index, const nlohmann::json& v, TranscriptSegment& s) {
    switch (index) {
        case 0: return read_text(v, s.id);
        case 1: return read_text(v, s.text);
        case 2: return read_f64(v, s.audio_start_time);
        case 3: return read_f64(v, s.audio_end_time);
        case 4: return read_f64(v, s.duration);
        case 5: return read_text(v, s.display_time);
        case 6: return read_f32(v, s.confidence);
        case 7: return read_u64(v, s.sequence_id);
        // Takes index 8. Both callers stay within 0 to 8, so nothing else lands here.
        default: return read_text(v, s.translation);
    }
}

}  // namespace

std::string transcripts_file_entry(const TranscriptSegment& segment) {
    // A raw line break only ever separates members: inside strings it is escaped.
    constexpr std::string_view LIST_INDENT = "    ";
    // Entries sit two levels deep, hence four spaces before each line: a member that dump indents
    // by two ends up at six.
    const std::string object = json::dump(file_object(segment), 2);
    std::string out(LIST_INDENT);
    // Room for 16 indents is enough: at most nine members and two braces make 11 lines.
    out.reserve(object.size() + 16 * LIST_INDENT.size());
    for (const char c : object) {
        out += c;
        if (c == '\n') out += LIST_INDENT;
    }
    return out;
}

void transcripts_file_text_of_entries(std::string& out, const std::vector<std::string>& entries,
                                      time::SystemTime now) {
    // The document json::dump(…, 2) writes: keys sorted, two spaces per level.
    out.clear();
    // The envelope is written by hand, so a new key has to be put at its sorted place among
    // last_updated, segments, total_segments and version.
    out += "{\n  \"last_updated\": ";
    // Dumping the time as a JSON string adds the quotes.
    out += json::dump(nlohmann::json(time::rfc3339_utc(now)));
    out += ",\n  \"segments\": ";
    if (entries.empty()) {
        // An empty array is dumped as "[]" on the same line, so it needs a case of its own.
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) out += ",\n";
            // Entries bring their own indentation and have no line break at the end, so only the
            // separators are added around them.
            out += entries[i];
        }
        out += "\n  ]";
    }
    out += ",\n  \"total_segments\": ";
    out += std::to_string(entries.size());
    out += ",\n  \"version\": \"1.0\"\n}";
}

// Renders every entry again and uses the same joiner as the kept entries, so equal segments and an
// equal time give equal bytes.
std::string transcripts_file_text(const std::vector<TranscriptSegment>& segments, time::SystemTime now) {
    std::vector<std::string> entries;
    entries.reserve(segments.size());
    for (const auto& s : segments) entries.push_back(transcripts_file_entry(s));
    std::string out;
    transcripts_file_text_of_entries(out, entries, now);
    return out;
}

Result<void> write_transcripts_file(const std::filesystem::path& folder, const std::vector<TranscriptSegment>& segments) {
    // Taken before the text is built, so the time in last_updated is read under the lock and
    // follows the order of the writes made through this function.
    std::lock_guard lock(transcript_file_lock());
    return replace_transcripts_file_locked(folder, transcripts_file_text(segments, time::now()), segments.size());
}

Result<void> write_transcripts_file_text(const std::filesystem::path& folder, std::string_view bytes,
                                         std::size_t segments) {
    // The bytes were built before the lock, so among concurrent calls the last one to get it
    // decides what the file holds. The segment count is only used for the log line.
    std::lock_guard lock(transcript_file_lock());
    return replace_transcripts_file_locked(folder, bytes, segments);
}

Result<TranscriptSegment> read_transcript_segment(const nlohmann::json& value) {
    TranscriptSegment s;
    if (value.is_array()) {
        // Eight elements are the fields up to sequence_id, nine include the translation.
        if (value.size() < 8 || value.size() > 9)
            return invalid(fmt::format("invalid length {}, expected struct TranscriptSegment with 9 elements", value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto ok = read_field(i, value[i], s); !ok) return std::move(ok).error();
        return s;
    }
    if (!value.is_object())
        return invalid(fmt::format("invalid type: {}, expected struct TranscriptSegment", type_name(value)));
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        // Fields are looked up by name, so their order in the object is free and unknown keys are
        // ignored. A translation that is present but null still fails, because read_text accepts
        // strings only.
        const auto it = value.find(std::string(FIELDS[i]));
        if (it == value.end()) {
            if (i == 8) break;  // a missing translation is an empty one
            return invalid(fmt::format("missing field `{}`", FIELDS[i]));
        }
        if (auto ok = read_field(i, *it, s); !ok) return std::move(ok).error();
    }
    return s;
}

Result<std::vector<TranscriptSegment>> read_transcript_segments(const nlohmann::json& array) {
    if (!array.is_array()) return invalid(fmt::format("invalid type: {}, expected a sequence", type_name(array)));
    std::vector<TranscriptSegment> out;
    out.reserve(array.size());
    // All or nothing: the first bad element fails the whole list, and the segments read before it
    // are dropped.
    for (const auto& v : array) {
        auto s = read_transcript_segment(v);
        if (!s) return std::move(s).error();
        out.push_back(std::move(*s));
    }
    return out;
}

// Uses ordered_json, so the keys keep the order of the assignments, unlike the sorted entries of
// the file. An empty translation is left out here too.
nlohmann::ordered_json page_form(const std::vector<TranscriptSegment>& segments) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& s : segments) {
        nlohmann::ordered_json j;
        j["id"] = s.id;
        j["text"] = s.text;
        j["audio_start_time"] = s.audio_start_time;
        j["audio_end_time"] = s.audio_end_time;
        j["duration"] = s.duration;
        j["display_time"] = s.display_time;
        j["confidence"] = json::f32_short(s.confidence);
        j["sequence_id"] = s.sequence_id;
        if (!s.translation.empty()) j["translation"] = s.translation;
        out.push_back(std::move(j));
    }
    return out;
}

std::string page_form_text(const std::vector<TranscriptSegment>& segments) { return json::dump(page_form(segments)); }

}  // namespace ql::recording_files
