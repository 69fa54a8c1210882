/*
 * Reads and writes two JSON files kept in a meeting folder. Reads share one path: load the text if
 * the file exists, check it as UTF-8, then parse it, with unparsable text treated as an empty
 * object. Setting a name is a read, change and replace cycle under a process-wide mutex, while a
 * merge collects names from several folders before one write. Both writers end in
 * write_speakers_file. The metadata queries only read, and put defaults in place of fields that
 * are absent or of the wrong type.
 */
#include "history/side_files.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/json.h"
#include "history/unicode_text.h"
#include "platform_base/fs/atomic_file.h"
#include "platform_base/fs/durable_write.h"
#include "recording_files/meeting_folder.h"
#include "recording_files/recording_preferences.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;  // speakers.json keeps its keys in code-point order

constexpr const char* SPEAKERS_FILE = "speakers.json";
// Lives in the same folder as the final file, so the rename stays within one directory. The name
// is fixed, so two writers in one folder would share it.
constexpr const char* SPEAKERS_TMP = ".speakers.json.tmp";
constexpr const char* METADATA_FILE = "metadata.json";
// A name is shown beside every line of its speaker: long enough for any real name.
constexpr std::size_t MAX_SPEAKER_NAME_CHARS = 64;

// A function-local static is built on first use, and the language makes that safe between threads.
std::mutex& speakers_lock() {
    static std::mutex m;
    return m;
}

// None when the file is absent; its text when it reads as UTF-8; else the reason.
Result<std::optional<std::string>> read_text_if_present(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::optional<std::string>{};
    auto bytes = platform_base::fs::read_file(path);
    if (!bytes) return bytes.error();
    if (!is_valid_utf8(*bytes))
        return Error{ErrorKind::InvalidInput, fmt::format("'{}' is not valid UTF-8 text", path.string())};
    return std::optional<std::string>(std::move(*bytes));
}

// Keeps the kind of the original error and nests its text under the prefix message.
Error read_error(const MessageKeySpec& prefix, const Error& e) { return keyed_error(e.kind, prefix, {{"error", e}}); }

// The parsed metadata.json; none without the file; an empty object for text that is not JSON.
Result<std::optional<SortedJson>> read_metadata(const std::string& folder_path) {
    auto text = read_text_if_present(fs::path(folder_path) / METADATA_FILE);
    if (!text) return read_error(message_keys::READ_METADATA_FAILED, text.error());
    if (!*text) return std::optional<SortedJson>{};
    auto j = ql::json::parse_or_discarded<SortedJson>(**text);
    // Valid JSON of another type is passed on as it is. On an array, find returns end(), so the
    // readers below still give their defaults.
    return std::optional<SortedJson>(j.is_discarded() ? SortedJson::object() : std::move(j));
}

// An integer is converted too, so 90 is answered as 90.0, while the text "90" gives 0.0.
double number_or_zero(const SortedJson& meta, const char* key) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string text_or_empty(const SortedJson& meta, const char* key) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// speakers.json through its temporary file and a rename.
Result<void> write_speakers_file(const fs::path& folder, const SortedJson& names) {
    // The new content is complete in the temporary file before the rename puts it in place. A
    // failure at either step returns an error with the previous speakers.json still there.
    const fs::path tmp = folder / SPEAKERS_TMP;
    if (auto w = platform_base::fs::write_file_durable(tmp, json::dump(names, 2)); !w)
        return keyed_error(ErrorKind::Io, message_keys::WRITE_SPEAKERS_FAILED, {{"error", w.error()}});
    std::error_code ec;
    fs::rename(tmp, folder / SPEAKERS_FILE, ec);
    if (ec) return keyed_error(ErrorKind::Io, message_keys::SAVE_SPEAKERS_FAILED, {{"error", ec.message()}});
    return {};
}

}  // namespace

Result<Json> api_get_speaker_names(const std::string& folder_path) {
    auto text = read_text_if_present(fs::path(folder_path) / SPEAKERS_FILE);
    if (!text) return read_error(message_keys::READ_SPEAKERS_FAILED, text.error());
    if (!*text) return Json::object();
    auto j = ql::json::parse_or_discarded<SortedJson>(**text);
    if (j.is_discarded()) return Json::object();
    // The copy takes the members in the sorted order of j, and the ordered type then keeps that
    // order.
    return Json(j);
}

Result<void> merge_speaker_names(const std::vector<std::string>& source_folders, const std::string& target_folder) {
    SortedJson names = SortedJson::object();
    for (const auto& source : source_folders) {
        auto own = api_get_speaker_names(source);
        // One unreadable source ends the merge before anything is written to the target.
        if (!own) return own.error();
        if (!own->is_object()) continue;
        for (const auto& [id, name] : own->items()) {
            // The first source wins. With {"s1":"A"} followed by {"s1":"B","s2":"C"}, the result
            // is {"s1":"A","s2":"C"}. A value that is not a string does not claim its id, so a
            // later source can still name it.
            if (name.is_string() && !names.contains(id)) names[id] = name;
        }
    }
    // With no names found, a speakers.json already in the target is left as it is.
    if (names.empty()) return {};
    return write_speakers_file(fs::path(target_folder), names);
}

Result<void> api_set_speaker_name(const std::string& folder_path, const std::string& speaker_id,
                                  const std::string& name) {
    // The path used from here on is the one meeting_folder_in returns, not folder_path itself. A
    // refusal ends the call before the lock is taken.
    auto meeting = recording_files::meeting_folder_in(folder_path, recording_files::get_recordings_folder());
    if (!meeting) return read_error(message_keys::WRITE_SPEAKERS_FAILED, meeting.error());
    const fs::path& folder = *meeting;
    // Held from the read to the rename. Otherwise two calls could both read the old names, and the
    // later write would drop the name the earlier one had added.
    std::lock_guard lock(speakers_lock());

    // A file that cannot be read may still hold every name: it is never overwritten.
    auto text = read_text_if_present(folder / SPEAKERS_FILE);
    if (!text) return read_error(message_keys::READ_SPEAKERS_FAILED, text.error());
    SortedJson names = SortedJson::object();
    if (*text) {
        auto j = ql::json::parse_or_discarded<SortedJson>(**text);
        // names has to stay an object, because erase and operator[] with a text key throw on other
        // JSON types such as an array.
        if (!j.is_discarded() && j.is_object()) names = std::move(j);
    }

    const std::string_view trimmed = trim_white_space(name);
    std::size_t chars = 0;
    // Counts characters and not bytes: "é" in two bytes counts once, and an invalid byte counts as
    // one. Each step moves at least one byte, so the loop ends. A count of 64 passes and 65 is
    // refused.
    for (std::size_t at = 0; at < trimmed.size(); ++chars) at += utf8_char_at(trimmed, at).bytes.size();
    if (chars > MAX_SPEAKER_NAME_CHARS)
        return keyed_error(ErrorKind::InvalidInput, message_keys::WRITE_SPEAKERS_FAILED,
                           {{"error", keyed_error(ErrorKind::InvalidInput, message_keys::SPEAKER_NAME_TOO_LONG,
                                                  {{"n", std::to_string(MAX_SPEAKER_NAME_CHARS)}})}});
    // Erasing an id that is not there does nothing, and the file is still written. Removing the
    // last name leaves an empty object in the file.
    if (trimmed.empty()) names.erase(speaker_id);
    else names[speaker_id] = std::string(trimmed);

    return write_speakers_file(folder, names);
}

Result<Json> api_get_offline_recognition_info(const std::string& folder_path) {
    auto meta = read_metadata(folder_path);
    if (!meta) return meta.error();
    if (!*meta) return Json::object();
    const SortedJson& m = **meta;
    Json out;
    out["duration_seconds"] = number_or_zero(m, "duration_seconds");
    out["elapsed_seconds"] = number_or_zero(m, "retranscribe_elapsed_seconds");
    out["model"] = text_or_empty(m, "retranscribed_model");
    out["retranscribed_at"] = text_or_empty(m, "retranscribed_at");
    auto warnings = m.find("retranscription_warnings");
    // The stored value is copied whatever its type; an absent member is answered as an empty
    // array.
    out["warnings"] = warnings != m.end() ? Json(*warnings) : Json::array();
    return out;
}

Result<std::string> api_get_retranscribed_model(const std::string& folder_path) {
    auto meta = read_metadata(folder_path);
    if (!meta) return meta.error();
    if (!*meta) return std::string();
    return text_or_empty(**meta, "retranscribed_model");
}

}  // namespace ql::history
