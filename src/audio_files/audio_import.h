#pragma once
// An audio file already on disk becomes a recording of the history: a new meeting folder
// with a copy of the file, an empty transcripts.json, metadata.json and one "pending" row.
// Nothing is transcribed. One import runs at a time (IMPORT_IN_PROGRESS); it reports through
// `import-progress`, `import-complete` and `import-error`.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "audio_files/audio_decoder.h"
#include "common/result.h"
#include "common/time_format.h"
#include "platform/shell/file_dialogs.h"

namespace ql::audio_files {

// "opus" and "oga" are Ogg files too, which the decoder reads as it reads "ogg".
inline constexpr std::array<std::string_view, 12> SUPPORTED_EXTENSIONS = {
    "mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma", "opus", "oga",
};
inline constexpr std::uint64_t MAX_IMPORT_BYTES = 21'474'836'480;  // 20 GiB; this size passes

// Set by cancel_import_command; seen at the import's two cancellation points.
inline std::atomic<bool> IMPORT_CANCELLED{false};

struct AudioFileInfo {
    std::string path;
    std::string filename;  // without the extension; "Imported Audio" when there is none
    double duration_seconds = 0.0;
    std::uint64_t size_bytes = 0;
    std::string format;  // extension upper-cased
};
// path, filename, duration_seconds, size_bytes, format.
nlohmann::ordered_json to_json(const AudioFileInfo& info);

struct ImportRequest {
    std::string source_path;
    std::string title;
    std::optional<std::string> language{};  // accepted, not used
    std::optional<std::string> model{};
    std::optional<std::string> provider{};
};

struct ImportOutcome {
    std::string meeting_id;
    std::string title;
    std::uint64_t segments_count = 0;
    double duration_seconds = 0.0;
};
// The `import-complete` payload: keys in ascending order, a non-finite duration as null.
nlohmann::json import_complete_payload(const ImportOutcome& outcome);

// The dialog that picks a file to import, offering the supported extensions; `lang` is the asking
// page's interface language, in which the filter is named.
platform::shell::FileDialogRequest audio_file_request(std::string_view lang = {});
std::optional<std::string> pick_audio_file(std::string_view lang = {});

// Checks a file before import: existence, one of the supported extensions, at most 20 GiB, and
// its duration (from the headers, else by counting decoded frames). Blocking.
Result<AudioFileInfo> validate_audio_file(const std::string& path, const DecodeOptions& decode = {});

// "audio." + the source's extension as written, or "audio.mp4" without a usable one.
std::string import_audio_file_name(const std::filesystem::path& source);

// duration × 1000 toward zero, saturating; 0 for NaN.
std::int64_t duration_to_ms(double seconds);

// metadata.json of an imported recording (keys in ascending order, two-space indentation).
std::string import_metadata_text(const std::string& meeting_id, const std::string& meeting_name,
                                 double duration_seconds, const std::string& audio_file, const std::string& source,
                                 time::SystemTime now);
Result<void> write_import_metadata(const std::filesystem::path& folder, const std::string& meeting_id,
                                   const std::string& meeting_name, double duration_seconds,
                                   const std::string& audio_file, const std::string& source);

// The import itself, on the caller's thread, with the slot already claimed. Any failure after
// the meeting folder exists removes the folder. Blocking (copy, probe, database).
Result<ImportOutcome> import_audio(dispatch::AppHandle& app, const ImportRequest& request);

// Claims IMPORT_IN_PROGRESS (compare-and-swap) and starts the import as a blocking job; the
// slot is released before the final event. Error: "Import already in progress".
Result<void> start_import(dispatch::AppHandle& app, ImportRequest request);

}  // namespace ql::audio_files
