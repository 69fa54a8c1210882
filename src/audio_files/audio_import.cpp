/*
 * Turns a picked audio file into a stored recording, with a separate check that describes a file
 * beforehand. validate_audio_file only inspects; start_import claims the single slot and runs
 * import_audio on the blocking pool, which creates a folder, copies the audio, probes the copy,
 * commits a database row and then writes the JSON files. That commit is the turning point: an
 * earlier failure deletes the folder, while a later one is only logged. The shared
 * IMPORT_CANCELLED flag is reset by start_import and polled before and during the copy and once
 * after it.
 */
#include "audio_files/audio_import.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "persistence/ffmpeg/audio_duration.h"
#include "audio_files/write_transaction.h"
#include "common/json.h"
#include "common/log.h"
#include "database/repositories/recording.h"
#include "platform_base/fs/atomic_file.h"
#include "recording_files/recording_preferences.h"
#include "recording_files/meeting_folder.h"
#include "recording_files/transcripts_file.h"
#include "recording_files/unfinished_job.h"
#include "runtime/tasks.h"
#include "shared/job_slots.h"
#include "shared/text_utils.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::import";
constexpr platform::shell::FilterNames AUDIO_FILE_NAMES{"Audio Files", "音频文件", "音訊檔案",
                                                        "오디오 파일", "音声ファイル", "Audio Files"};
constexpr platform::shell::FilterNames IMPORT_AUDIO_TITLES{"Import Audio File", "导入音频文件", "匯入音訊檔案",
                                                           "오디오 파일 가져오기", "音声ファイルをインポート", "导入音频文件"};
namespace fs = std::filesystem;

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact: "Mp3" becomes "mp3".
std::string ascii_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}
std::string ascii_upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return s;
}
// Text that survives the lossy conversion unchanged was valid. This matters because the JSON
// library throws by default when it serializes invalid UTF-8.
bool valid_utf8(const std::string& s) { return shared::utf8_lossy(s) == s; }

// The extension after the last dot of the file name, as written; empty when the name has
// none (a leading dot alone does not count) or it is not valid text.
std::string written_extension(const fs::path& p) {
    auto ext = p.extension().string();
    // A name ending in a dot has the extension ".", which counts as none; "Talk.MP3" returns "MP3"
    // with its case kept.
    if (ext.size() <= 1) return {};
    ext.erase(0, 1);
    return valid_utf8(ext) ? ext : std::string();
}

std::string supported_list() {
    std::string out;
    for (auto e : SUPPORTED_EXTENSIONS) {
        if (!out.empty()) out += ", ";
        out += e;
    }
    return out;
}

// The stage and percentage are fixed by the caller. The text and its key travel together, with no
// arguments filled in, so a message used here has to make sense without parameters.
void emit_import_progress(dispatch::AppHandle& app, std::string_view stage, std::uint32_t percentage,
                          const MessageKeySpec& message) {
    nlohmann::ordered_json p;
    p["stage"] = stage;
    p["progress_percentage"] = percentage;
    p["message"] = message.text;
    p["messageKey"] = message_json(keyed_message(message, {}));
    app.events().emit("import-progress", p);
}

// Removes a meeting folder unless the import got through.
struct FolderCleanup {
    fs::path folder;
    // Set once the database row is committed; until then every way out of import_audio, exceptions
    // included, deletes the folder.
    bool keep = false;
    ~FolderCleanup() {
        if (keep || folder.empty()) return;
        // The error-code overload keeps a failed removal from throwing out of a destructor; what
        // cannot be deleted stays behind.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Error failure(std::string text) { return Error{ErrorKind::Internal, std::move(text)}; }

// The stream keeps the system's reason in errno: "write failed: No space left on device".
std::string io_failure(const char* what) {
    // Saved before anything else because later library calls may overwrite errno. Zero means no
    // system reason is known, and the bare text is returned.
    const int err = errno;
    return err != 0 ? fmt::format("{}: {}", what, std::strerror(err)) : std::string(what);
}

// Copied block by block so a cancel (the exit's above all) ends a long copy within a block.
enum class ImportCopy { Done, Cancelled, Failed };
constexpr std::size_t IMPORT_COPY_BLOCK = 4 * 1024 * 1024;

// `why` is filled only for Failed. A cancelled or failed copy can leave a partial target behind;
// the caller gets rid of it by deleting the whole folder.
ImportCopy copy_imported_audio(const fs::path& source, const fs::path& target, std::string& why) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        why = "cannot open the source file";
        return ImportCopy::Failed;
    }
    // Checked before the output stream opens, since opening with trunc would wipe a file already
    // there.
    std::error_code ec;
    if (fs::exists(target, ec)) {
        why = "the target file exists";
        return ImportCopy::Failed;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        why = "cannot create the target file";
        return ImportCopy::Failed;
    }
    std::vector<char> block(IMPORT_COPY_BLOCK);
    // A 10 MiB file takes reads of 4, 4 and 2 MiB. The short last read puts the stream in a failed
    // state, but gcount still reports its 2 MiB, so they are written before the loop ends. An
    // empty source makes one read of zero bytes and ends as Done.
    while (in) {
        if (IMPORT_CANCELLED.load()) return ImportCopy::Cancelled;
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = in.gcount();
        // Cleared so that a value left by an earlier call is not reported as the reason this write
        // failed.
        errno = 0;
        if (got > 0 && !out.write(block.data(), got)) {
            why = io_failure("write failed");
            return ImportCopy::Failed;
        }
    }
    // The loop stops both at the end of the file and on a read error; only the end sets eof, so
    // without this test a truncated copy would pass as complete.
    if (!in.eof()) {
        why = io_failure("read failed");
        return ImportCopy::Failed;
    }
    errno = 0;
    // The stream may still hold buffered bytes. Flushing here brings a full disk to light as a
    // failure, whereas an error during the destructor's close would go unnoticed.
    if (!out.flush()) {
        why = io_failure("write failed");
        return ImportCopy::Failed;
    }
    return ImportCopy::Done;
}

}  // namespace

platform::shell::FileDialogRequest audio_file_request(std::string_view lang) {
    return {platform::shell::FileDialogRequest::Mode::OpenFile,
            platform::shell::filter_name_in(AUDIO_FILE_NAMES, lang),
            std::vector<std::string>(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end()),
            {},
            platform::shell::filter_name_in(IMPORT_AUDIO_TITLES, lang), std::string(lang)};
}

std::optional<std::string> pick_audio_file(std::string_view lang) {
    return platform::shell::present_file_dialog(audio_file_request(lang));
}

nlohmann::ordered_json to_json(const AudioFileInfo& info) {
    nlohmann::ordered_json j;
    j["path"] = info.path;
    j["filename"] = info.filename;
    j["duration_seconds"] = info.duration_seconds;
    j["size_bytes"] = info.size_bytes;
    j["format"] = info.format;
    return j;
}

nlohmann::json import_complete_payload(const ImportOutcome& o) {
    nlohmann::json j;
    j["duration_seconds"] = std::isfinite(o.duration_seconds) ? nlohmann::json(o.duration_seconds) : nullptr;
    j["meeting_id"] = o.meeting_id;
    j["segments_count"] = o.segments_count;
    j["title"] = o.title;
    return j;
}

// 1.2345 seconds gives 1234. NaN is handled first because it fails both comparisons below and
// would reach the cast, which is undefined for it.
std::int64_t duration_to_ms(double seconds) {
    const double ms = seconds * 1000.0;
    if (std::isnan(ms)) return 0;
    // The largest int64 has no exact double and rounds up to 2^63, one past the range, so the
    // comparison has to be >= to keep that value from the cast.
    if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    if (ms <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

// "Talk.MP3" becomes "audio.MP3". The kept case is why find_recording_audio_file needs its scan
// that ignores case on file systems where names are case-sensitive.
std::string import_audio_file_name(const fs::path& source) {
    const auto ext = written_extension(source);
    return "audio." + (ext.empty() ? std::string("mp4") : ext);
}

// The checks run from cheap to costly: file system queries come first, and the contents are read
// only once kind, extension and size have passed.
Result<AudioFileInfo> validate_audio_file(const std::string& path_text, const DecodeOptions& decode) {
    const fs::path path = path_text;
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return keyed_error(ErrorKind::NotFound, message_keys::IMPORT_FILE_MISSING, {{"path", path_text}});
    // A FIFO or a device would hold every reader below, and the import slot with it.
    if (auto regular = platform_base::fs::require_regular_file(path); !regular) return regular.error();

    // A missing or undecodable extension arrives as an empty string, which is not in the list, so
    // such a file is refused as unsupported.
    const std::string ext = ascii_lower(written_extension(path));
    if (std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) == SUPPORTED_EXTENSIONS.end())
        return keyed_error(ErrorKind::InvalidInput, message_keys::IMPORT_FORMAT_UNSUPPORTED, {{"ext", ext}, {"list", supported_list()}});

    const auto size = fs::file_size(path, ec);
    if (ec) return keyed_error(ErrorKind::Io, message_keys::IMPORT_CANNOT_READ, {{"error", ec.message()}});
    // A probe of nothing fails as a file of the wrong kind would; say what it is instead.
    if (size == 0) return keyed_error(ErrorKind::InvalidInput, message_keys::IMPORT_FILE_EMPTY, {});
    if (size > MAX_IMPORT_BYTES) {
        // Both figures are in GiB: a file of 32212254720 bytes is reported as "30.00" against a
        // limit of "20".
        return keyed_error(ErrorKind::InvalidInput, message_keys::IMPORT_FILE_TOO_LARGE,
                           {{"size", fmt::format("{:.2f}", static_cast<double>(size) / double(1ull << 30))},
                            {"n", std::to_string(MAX_IMPORT_BYTES >> 30)}});
    }

    // Only the last extension is dropped, so "talk.final.mp3" is shown as "talk.final".
    std::string filename = path.has_filename() ? path.stem().string() : std::string();
    if (filename.empty() || !valid_utf8(filename)) filename = "Imported Audio";

    double duration = 0.0;
    if (auto facts = persistence::read_track_facts(path)) {
        duration = facts->seconds;
        log_debug(LOG_TARGET, "Extracted metadata: {}Hz, {} frames, {:.2f}s", facts->sample_rate, facts->frames,
                  duration);
        log_debug(LOG_TARGET, "Got duration from metadata: {:.2f}s (fast path)", duration);
    } else {
        log_warn(LOG_TARGET, "Metadata extraction failed: {}, falling back to full decode", facts.error().message);
        // A copy of the caller's options, so its other settings still apply to the fallback while
        // the original stays unchanged. This path decodes the file and can take far longer than
        // reading headers.
        DecodeOptions counting = decode;
        counting.count_only = true;
        auto decoded = decode_audio_file(path_text, counting);
        if (!decoded) return std::move(decoded).error();
        duration = decoded->duration_seconds;
    }
    return AudioFileInfo{path_text, filename, duration, size, ascii_upper(ext)};
}

// The time is a parameter, so the same arguments give the same text, and one stamp serves both
// created_at and completed_at.
std::string import_metadata_text(const std::string& meeting_id, const std::string& meeting_name,
                                 double duration_seconds, const std::string& audio_file, const std::string& source,
                                 time::SystemTime now) {
    const auto stamp = time::rfc3339_utc(now);
    nlohmann::json j;  // keys sorted
    j["audio_file"] = audio_file;
    j["completed_at"] = stamp;
    j["created_at"] = stamp;
    j["duration_seconds"] = std::isfinite(duration_seconds) ? nlohmann::json(duration_seconds) : nullptr;
    j["meeting_id"] = meeting_id;
    j["meeting_name"] = meeting_name;
    j["source"] = source;
    j["status"] = "completed";
    j["transcript_file"] = "transcripts.json";
    j["version"] = "1.0";
    return json::dump(j, 2);
}

Result<void> write_import_metadata(const fs::path& folder, const std::string& meeting_id,
                                   const std::string& meeting_name, double duration_seconds,
                                   const std::string& audio_file, const std::string& source) {
    const auto text = import_metadata_text(meeting_id, meeting_name, duration_seconds, audio_file, source, time::now());
    const auto target = folder / "metadata.json";
    if (auto ok = platform_base::fs::write_file_atomic(target, text); !ok) return ok;
    log_info(LOG_TARGET, "Wrote metadata.json to {}", target.string());
    return {};
}

// Checks existence and file kind itself but does not call validate_audio_file, so the extension
// list and size limit are not applied here.
Result<ImportOutcome> import_audio(dispatch::AppHandle& app, const ImportRequest& request) {
    const fs::path source = request.source_path;
    std::error_code ec;
    (void)fs::status(source, ec);
    if (ec) return keyed_error(ErrorKind::NotFound, message_keys::IMPORT_SOURCE_MISSING, {{"path", request.source_path}});
    if (auto regular = platform_base::fs::require_regular_file(source); !regular)
        return regular.error();
    log_info(LOG_TARGET, "Starting import for '{}' from {}", shared::log_text(request.title),
             shared::log_text(request.source_path));

    emit_import_progress(app, "copying", 10, message_keys::IMPORT_CREATING_FOLDER);
    if (IMPORT_CANCELLED.load()) return failure("Import cancelled");

    const fs::path recordings = recording_files::get_recordings_folder();
    auto created = recording_files::create_meeting_folder(recordings, "Rec", false);
    if (!created) return created.error();
    // Armed as soon as the folder exists, so that each early return below removes it along with
    // whatever was copied.
    FolderCleanup cleanup{*created};
    const fs::path& folder = *created;
    // Marked before the copy, so a kill mid-copy leaves a folder the next start removes.
    if (auto marked = recording_files::mark_unfinished_job(folder, "import"); !marked)
        return marked.error();

    // The percentages mark stages, not bytes: progress stays at 40 for the whole copy, however
    // long it takes.
    emit_import_progress(app, "copying", 40, message_keys::IMPORT_COPYING);
    const std::string audio_name = import_audio_file_name(source);
    const fs::path target = folder / audio_name;
    std::string copy_error;
    switch (copy_imported_audio(source, target, copy_error)) {
        case ImportCopy::Done: break;
        case ImportCopy::Cancelled: return failure("Import cancelled");
        case ImportCopy::Failed: return failure("Failed to copy audio file: " + copy_error);
    }
    log_info(LOG_TARGET, "Copied audio to: {}", shared::log_text(target.string()));
    // The last look at the flag. A cancel that arrives during the probe or the database write has
    // no effect and the import completes.
    if (IMPORT_CANCELLED.load()) return failure("Import cancelled");

    emit_import_progress(app, "saving", 80, message_keys::IMPORT_SAVING_INFO);
    double duration = 0.0;
    // The copy is probed rather than the source. An unreadable duration does not stop the import;
    // the row then stores 0 ms.
    if (auto d = persistence::get_audio_duration(target.string())) {
        duration = *d;
    } else {
        log_warn(LOG_TARGET, "Failed to probe audio duration: {}, using 0", d.error().message);
    }

    auto state = app.state().try_get<database::AppState>();
    if (!state) return failure("App state not available");
    const std::string id = database::new_recording_id();
    {
        auto tx = begin_write(state->db.pool());
        if (!tx) return tx.error();
        const auto now = database::now_utc();
        if (auto ok = database::RecordingRepository::insert_imported(*tx, id, request.title, now, now,
                                                                     duration_to_ms(duration), folder.string());
            !ok)
            return failure("Failed to create recording: " + ok.error().message);
        if (auto ok = tx->commit(); !ok) return failure("Failed to commit transaction: " + ok.error().message);
        log_info(LOG_TARGET, "Created recording '{}' with {} transcript segments", id, 0);
    }
    cleanup.keep = true;  // the row points at the folder now
    // Cleared only after the commit: cleared earlier, a kill in between would leave a folder with
    // neither a row nor a mark for the next start to act on.
    recording_files::clear_unfinished_job(folder);

    // From here failures are logged and the import still succeeds, because the row and the audio
    // it points at already exist.
    if (auto ok = recording_files::write_transcripts_json(folder, {}); !ok)
        log_warn(LOG_TARGET, "Failed to write transcripts.json: {}", ok.error().message);
    if (auto ok = write_import_metadata(folder, id, request.title, duration, audio_name, "import"); !ok)
        log_warn(LOG_TARGET, "Failed to write metadata.json: {}", ok.error().message);

    emit_import_progress(app, "complete", 100, message_keys::IMPORT_DONE);
    return ImportOutcome{id, request.title, 0, duration};
}

// Success means only that the job was handed over; the outcome arrives later as an import-complete
// or import-error event.
Result<void> start_import(dispatch::AppHandle& app, ImportRequest request) {
    if (!shared::claim_import_slot()) return keyed_error(ErrorKind::InvalidInput, message_keys::IMPORT_IN_PROGRESS, {});
    // Reset after the slot is claimed, so a refused second start cannot erase a cancel meant for
    // the running import.
    IMPORT_CANCELLED.store(false);
    // The job copies, probes and writes the database: the blocking pool.
    auto job = [&app, request = std::move(request)] {
        shared::SlotRelease slot(&shared::release_import_slot);
        Result<ImportOutcome> result = failure("Import failed unexpectedly");
        // An exception is turned into an ordinary failure, so the page still receives a final
        // event.
        try {
            result = import_audio(app, request);
        } catch (const std::exception& e) {
            result = failure(std::string("Import failed unexpectedly: ") + e.what());
        }
        // Released first, so a page that reacts to the last event can start the next import.
        slot.reset();
        if (result) {
            app.events().emit("import-complete", nlohmann::ordered_json(import_complete_payload(*result)));
        } else {
            nlohmann::ordered_json p;
            p["error"] = result.error().message;
            // The key is added only when the error carries one, so a receiver must be able to show
            // `error` alone.
            if (const Message* key = current_key(result.error())) p["errorKey"] = message_json(*key);
            app.events().emit("import-error", p);
            log_error(LOG_TARGET, "Import failed: {}", result.error().message);
        }
    };
    // The middle argument is the job's stop action: it raises the same flag the copy loop polls,
    // so a stop takes effect at the next block.
    runtime::spawn_blocking(runtime::owned_job("audio import", [] { IMPORT_CANCELLED.store(true); }, std::move(job)));
    return {};
}

}  // namespace ql::audio_files
