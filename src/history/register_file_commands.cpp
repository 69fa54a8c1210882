/*
 * Binds the commands that work on files, folders and links to the dispatcher. Each handler is a
 * thin lambda that passes the page's arguments on and returns what the called function answers.
 * Exports and folder opening also get the database pool, while the side-file commands work from a
 * folder path alone.
 */
#include "history/register_file_commands.h"

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "history/export_commands.h"
#include "history/open_commands.h"
#include "history/save_transcript.h"
#include "history/side_files.h"

namespace ql::history {

void register_file_commands(dispatch::Registry& r) {
    using dispatch::AppHandle;
    using Db = dispatch::State<database::AppState>;
    using Opt = std::optional<std::string>;
    using Str = std::string;
    // Every body reads or writes files (and some wait on the pool), and opening hands off to
    // the desktop: all run on the blocking pool.
    constexpr auto blocking = dispatch::RunOn::Blocking;

    r.bind(
        "api_export_recording",
        [](Str id, Str format, Opt source, Opt output_dir, Opt lang, AppHandle&, Db db) {
            // An absent language goes on as an empty string, whereas source and output_dir stay
            // optional and can still be told apart from empty text.
            return api_export_recording(db->db.pool(), id, format, source, output_dir, lang.value_or(""));
        },
        blocking);
    r.bind(
        "summary_export_markdown",
        [](Str id, Str content, Opt output_dir, Opt lang, AppHandle&, Db db) {
            return summary_export_markdown(db->db.pool(), id, content, output_dir, lang.value_or(""));
        },
        blocking);

    // The page sends the folder itself here, not a recording id, so this group needs no database
    // state.
    r.bind(
        "api_get_speaker_names", [](Str folder, AppHandle&) { return api_get_speaker_names(folder); }, blocking);
    r.bind(
        "api_set_speaker_name",
        [](Str folder, Str speaker, Str name, AppHandle&) { return api_set_speaker_name(folder, speaker, name); },
        blocking);
    r.bind(
        "api_get_offline_recognition_info",
        [](Str folder, AppHandle&) { return api_get_offline_recognition_info(folder); }, blocking);
    r.bind(
        "api_get_retranscribed_model", [](Str folder, AppHandle&) { return api_get_retranscribed_model(folder); },
        blocking);

    // Takes a recording id instead of a path, hence the pool.
    r.bind(
        "open_recording_folder",
        [](Str id, AppHandle&, Db db) { return open_recording_folder(db->db.pool(), id); }, blocking);
    r.bind("open_external_url", [](Str url) { return open_external_url(url); }, blocking);

    r.bind("save_transcript", [](Str path, Str content) { return save_transcript(path, content); }, blocking);
}

}  // namespace ql::history
