/*
 * Connects the history and settings command names to the functions that serve them. A handler
 * receives the page's arguments followed by the injected application handle and database state,
 * and calls its function, in most cases with the pool. The handlers keep no state of their own,
 * and errors go back as the called function worded them. Two further groups, transcript
 * configuration and file commands, are bound into the same registry through their own functions.
 */
#include "history/register_history_commands.h"

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "history/model_config.h"
#include "history/recording_commands.h"
#include "history/register_file_commands.h"
#include "history/save_transcript.h"
#include "history/segment_commands.h"
#include "history/settings_commands.h"
#include "history/transcript_config.h"

namespace ql::history {

void register_history_commands(dispatch::Registry& r) {
    using dispatch::AppHandle;
    using Db = dispatch::State<database::AppState>;
    using Opt = std::optional<std::string>;
    using Str = std::string;
    // Page arguments come first, so a bad one is reported before a missing database.
    // Every body waits on the pool: all run on the blocking pool.
    constexpr auto blocking = dispatch::RunOn::Blocking;
    register_transcript_config_commands(r);

    r.bind("api_get_recordings", [](Opt token, AppHandle&, Db db) { return api_get_recordings(db->db.pool(), token); },
           blocking);
    r.bind(
        "api_get_recording",
        [](Str id, Opt token, AppHandle&, Db db) { return api_get_recording(db->db.pool(), id, token); }, blocking);
    r.bind(
        "api_get_recording_metadata",
        [](Str id, AppHandle&, Db db) { return api_get_recording_metadata(db->db.pool(), id); }, blocking);
    r.bind(
        "api_delete_recording",
        [](Str id, Opt token, AppHandle&, Db db) { return api_delete_recording(db->db.pool(), id, token); }, blocking);
    r.bind(
        "api_save_recording_title",
        [](Str id, Str title, Opt token, AppHandle&, Db db) {
            return api_save_recording_title(db->db.pool(), id, title, token);
        },
        blocking);

    // Limit and offset are signed and passed on unchecked; negative values are dealt with behind
    // api_get_recording_segments, which counts a negative offset as 0.
    r.bind(
        "api_get_recording_segments",
        [](Str id, std::int64_t limit, std::int64_t offset, Opt source, AppHandle&, Db db) {
            return api_get_recording_segments(db->db.pool(), id, limit, offset, source);
        },
        blocking);
    r.bind(
        "api_search_transcripts", [](Str query, AppHandle&, Db db) { return api_search_transcripts(db->db.pool(), query); },
        blocking);
    r.bind(
        "api_update_segment_text",
        [](Str id, Str text, AppHandle&, Db db) { return api_update_segment_text(db->db.pool(), id, text); }, blocking);

    // Decoding a SegmentLine just wraps the raw JSON and cannot reject it, so a malformed line
    // gets as far as api_save_transcript, which words the error.
    r.bind(
        "api_save_transcript",
        [](Str title, std::vector<SegmentLine> segments, Opt folder, Opt token, AppHandle&, Db db) {
            return api_save_transcript(db->db.pool(), title, segments, folder, token);
        },
        blocking);

    // The value stays optional, so api_save_setting can tell an absent value from an empty one.
    r.bind(
        "api_save_setting",
        [](Str key, Opt value, AppHandle&, Db db) { return api_save_setting(db->db.pool(), key, value); }, blocking);
    r.bind("api_get_settings", [](AppHandle&, Db db) { return api_get_settings(db->db.pool()); }, blocking);

    // The token is accepted but unused. Naming the fields matters because provider, model and
    // whisper are three neighbouring strings that could be swapped without a type error. The
    // arguments are the lambda's own copies, so they can be moved.
    r.bind(
        "api_save_model_config",
        [](Str provider, Str model, Str whisper, Opt key, Opt endpoint, Opt /*authToken*/, AppHandle&, Db db) {
            return api_save_model_config(db->db.pool(), {.provider = std::move(provider),
                                                         .model = std::move(model),
                                                         .whisper_model = std::move(whisper),
                                                         .api_key = std::move(key),
                                                         .ollama_endpoint = std::move(endpoint)});
        },
        blocking);
    r.bind(
        "api_get_model_config", [](Opt /*authToken*/, AppHandle&, Db db) { return api_get_model_config(db->db.pool()); },
        blocking);
    // This handler and the next leave out the blocking argument because they do not touch the
    // pool, so they run where bind places commands by default. Their functions take no arguments,
    // and the answer is wrapped in a Result to give the handler the same shape as the others.
    r.bind("api_get_transcript_api_key", [](Opt /*provider*/, Opt /*authToken*/, AppHandle&, Db) {
        return Result<nlohmann::ordered_json>(api_get_transcript_api_key());
    });
    r.bind("api_get_api_key", [](Opt /*provider*/, Opt /*authToken*/, AppHandle&, Db) {
        return Result<nlohmann::ordered_json>(api_get_api_key());
    });

    register_file_commands(r);
}

}  // namespace ql::history
