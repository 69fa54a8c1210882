/*
 * Connects the import and merge functions to the command dispatcher. A handler takes the decoded
 * arguments, calls into audio_import or merge_recordings, and passes the outcome back as JSON or
 * as the callee's Error. Choosing or validating a file only describes it; starting an import is a
 * separate command that takes the path again, so nothing is remembered here between the two.
 * Cancelling and asking for progress work through two process-wide flags shared with the import
 * job.
 */
#include "audio_files/register_audio_files_commands.h"

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "audio_files/audio_import.h"
#include "audio_files/merge_recordings.h"
#include "common/log.h"
#include "shared/job_slots.h"
#include "shared/text_utils.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::import";

// Has three outcomes: the file's description, an Error, or a successful JSON null when the user
// closes the dialog without choosing. The null keeps a cancel from being shown as a failure. An
// exception from the dialog is turned into an Internal error here and does not reach the
// dispatcher.
Result<nlohmann::ordered_json> select_and_validate_audio_command(std::optional<std::string> lang, dispatch::AppHandle&) {
    log_info(LOG_TARGET, "Opening file dialog for audio import");
    std::optional<std::string> picked;
    try {
        picked = pick_audio_file(lang.value_or(""));
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, std::string("File dialog task failed: ") + e.what()};
    }
    if (!picked) {
        log_info(LOG_TARGET, "User cancelled file selection");
        return nlohmann::ordered_json(nullptr);
    }
    log_info(LOG_TARGET, "User selected: {}", shared::log_text(*picked));
    auto info = validate_audio_file(*picked);
    if (!info) {
        log_error(LOG_TARGET, "Validation failed: {}", info.error().message);
        return std::move(info).error();
    }
    return to_json(*info);
}

}  // namespace

void register_audio_files_commands(dispatch::Registry& r) {
    using dispatch::AppHandle;
    using Opt = std::optional<std::string>;
    using Str = std::string;
    // The dialog, the validation's decode, the import's start and the merge all wait on files,
    // child processes or the database: the blocking pool.
    constexpr auto blocking = dispatch::RunOn::Blocking;

    r.bind("select_and_validate_audio_command", &select_and_validate_audio_command, blocking);
    r.bind(
        "validate_audio_file_command",
        [](Str path) -> Result<nlohmann::ordered_json> {
            log_info(LOG_TARGET, "Validating audio file: {}", shared::log_text(path));
            auto info = validate_audio_file(path);
            if (!info) return std::move(info).error();
            return to_json(*info);
        },
        blocking);
    // The reply says that the import began, not that it succeeded; is_import_in_progress_command
    // tells whether one is still running.
    r.bind("start_import_audio_command",
           [](Str source_path, Str title, Opt language, Opt model, Opt provider,
              AppHandle& app) -> Result<nlohmann::ordered_json> {
               auto started = start_import(app, {std::move(source_path), std::move(title), std::move(language),
                                                 std::move(model), std::move(provider)});
               if (!started) return std::move(started).error();
               return nlohmann::ordered_json{{"message", "Import started"}};
           });
    // Raises a flag and returns at once, so the import may still be running when the caller gets
    // its answer. With no import running the flag is left alone and the call is refused.
    r.bind("cancel_import_command", []() -> Result<void> {
        if (!shared::IMPORT_IN_PROGRESS.load()) return Error{ErrorKind::InvalidInput, "No import in progress"};
        IMPORT_CANCELLED.store(true);
        return {};
    });
    r.bind("is_import_in_progress_command", []() -> Result<bool> { return shared::IMPORT_IN_PROGRESS.load(); });
    r.bind(
        "api_merge_recordings",
        [](std::vector<Str> ids, Opt title, bool delete_sources, Opt marker_template, Opt lang, AppHandle&,
           dispatch::State<database::AppState> db) {
            return api_merge_recordings(db->db.pool(), ids, title, delete_sources, marker_template, {},
                                        lang.value_or(""));
        },
        blocking);
}

}  // namespace ql::audio_files
