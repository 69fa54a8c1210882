// The page command table. Rows are sorted by name length, then bytes, for the lookup.
// Keep it in sync with the front end through the exported JSON (tools/command_table_json).

#include "dispatch/command_spec.h"

namespace ql::dispatch {
namespace {

using enum ArgKind;
using enum Injected;
using enum CommandKind;
using enum Owner;

// The a_ arrays list a command's page arguments, the i_ arrays what the dispatcher supplies, each
// named after its command; the rows of TABLE point at them. The fields are key, kind, optional
// flag and record name, the last one empty unless the kind is a record. They sit at namespace
// scope because the spans in TABLE do not own what they refer to.
constexpr ArgSpec a_delete_model[] = {{"modelId", String, false, ""}};
// level and message must be given; file and line may be absent or null. An optional argument of
// the wrong type still fails the call: a line of -1 or "12" is an error, not a missing value.
constexpr ArgSpec a_frontend_log[] = {{"level", String, false, ""}, {"message", String, false, ""}, {"file", String, true, ""}, {"line", U32, true, ""}};
// Window is the Injected enumerator here, not the class in app_handle.h. It stands for the window
// held by the call, which is null when the calling webview is not its window's only one.
constexpr Injected i_print_window[] = {Window};
// Boolean takes only JSON true and false; 1 and "true" are refused.
constexpr ArgSpec a_set_mic_mute[] = {{"enabled", Boolean, false, ""}};
// App is never looked up in the argument object, so a page that sends an "app" key changes
// nothing.
constexpr Injected i_set_mic_mute[] = {App};
// source is required here and in summary_save, but optional in api_export_recording and
// api_get_recording_segments.
constexpr ArgSpec a_summary_load[] = {{"recordingId", String, false, ""}, {"source", String, false, ""}};
// State stands for the managed AppState, the type name that injected_state_name gives for it.
constexpr Injected i_summary_load[] = {State};
// An empty content string passes extraction, since only the type is checked; a null content does
// not.
constexpr ArgSpec a_summary_save[] = {{"recordingId", String, false, ""}, {"source", String, false, ""}, {"content", String, false, ""}};
constexpr Injected i_summary_save[] = {State};
// With both optional, an empty argument object is enough and yields two monostate values.
constexpr ArgSpec a_benchmark_asr[] = {{"model", String, true, ""}, {"provider", String, true, ""}};
constexpr Injected i_benchmark_asr[] = {App};
// fetch_remote_messages, fetch_important_notice and fetch_notice_documents take the same single
// optional lang.
constexpr ArgSpec a_fetch_welcome[] = {{"lang", String, true, ""}};
// ManagerState has the key "managerState" and the state name "NotificationSlot". The two differ,
// and not_managed_error has a place for each in its message.
constexpr Injected i_is_dnd_active[] = {ManagerState};
// A sourceIndex left out and a sourceIndex of 0 stay apart: the first arrives as monostate, the
// second as the number 0. A negative index is refused during extraction.
constexpr ArgSpec a_download_model[] = {{"modelId", String, false, ""}, {"sourceIndex", U64, true, ""}};
constexpr Injected i_download_model[] = {App};
// kind may be any string at this stage; extraction does not compare it with a list of known words.
constexpr ArgSpec a_run_speed_test[] = {{"kind", String, false, ""}, {"model", String, true, ""}};
// The audio travels as text: String accepts only a JSON string, so an array of byte values fails.
// Whether the text is valid base64 is not checked during extraction.
constexpr ArgSpec a_save_tts_audio[] = {{"audioBase64", String, false, ""}, {"suggestedName", String, false, ""}, {"mime", String, false, ""}, {"lang", String, true, ""}};
constexpr Injected i_save_tts_audio[] = {App};
constexpr ArgSpec a_set_manual_dnd[] = {{"enabled", Boolean, false, ""}};
constexpr Injected i_set_manual_dnd[] = {ManagerState};
// The one argument is itself called args, so the page has to nest it: {"args": {...}} inside the
// argument object. Fields placed directly at the top level fail with a missing key. The record
// name appears in the type error, as "struct RecordingArgs".
constexpr ArgSpec a_stop_recording[] = {{"args", Record, false, "RecordingArgs"}};
constexpr Injected i_stop_recording[] = {App};
// The same key that summary_generate and summary_local_generate require.
constexpr ArgSpec a_summary_cancel[] = {{"requestId", String, false, ""}};
// requestId is required here but optional in translate_text. The array stands outside the length
// order of its neighbours, which has no effect: only the order of the rows in TABLE matters to the
// lookup.
constexpr ArgSpec a_cancel_translate_text[] = {{"requestId", String, false, ""}};
// {"text": "hi"} alone fails, because direction is required as well; target and requestId may be
// left out.
constexpr ArgSpec a_translate_text[] = {{"text", String, false, ""}, {"direction", String, false, ""}, {"target", String, true, ""}, {"requestId", String, true, ""}};
constexpr Injected i_translate_text[] = {App};
// Only text is required. Each of the other four arrives as monostate when it is absent or null, so
// the command can tell "not given" from an empty string.
constexpr ArgSpec a_tts_synthesize[] = {{"text", String, false, ""}, {"voice", String, true, ""}, {"model", String, true, ""}, {"instructions", String, true, ""}, {"language", String, true, ""}};
// authToken is optional here and in every other array that has it, so leaving it out never fails
// extraction.
constexpr ArgSpec a_api_get_api_key[] = {{"provider", String, true, ""}, {"authToken", String, true, ""}};
// Both the application handle and AppState are supplied. Neither takes a place among the page
// arguments, so the a_ array above says nothing about them.
constexpr Injected i_api_get_api_key[] = {App, State};
// There is no a_ array for this command: it has no page arguments, and its row holds {} in that
// column.
constexpr Injected i_pause_recording[] = {App};
// Keys are matched exactly, and the audio commands do not share one for the path: it is filePath
// here, audioPath in quick_transcribe, sourcePath in start_import_audio_command and path in
// validate_audio_file_command.
constexpr ArgSpec a_read_audio_file[] = {{"filePath", String, false, ""}};
constexpr ArgSpec a_save_transcript[] = {{"filePath", String, false, ""}, {"content", String, false, ""}};
// All three are optional, so {} is a complete request. start_recording_with_devices_and_meeting
// has the same three keys, while start_recording_with_devices lacks meetingName.
constexpr ArgSpec a_start_recording[] = {{"micDeviceName", String, true, ""}, {"systemDeviceName", String, true, ""}, {"meetingName", String, true, ""}};
constexpr Injected i_start_recording[] = {App};
constexpr Injected i_stop_audio_test[] = {App};
// screenshot and diagLog are strings like the rest, so an object or an array sent for either fails
// the whole call although both are optional.
constexpr ArgSpec a_submit_feedback[] = {{"text", String, false, ""}, {"screenshot", String, true, ""}, {"contact", String, true, ""}, {"diagLog", String, true, ""}};
constexpr Injected i_toggle_mic_mute[] = {App};
constexpr Injected i_api_get_settings[] = {App, State};
// A missing value and a null one look the same to the command, since both arrive as monostate; an
// empty string stays distinct. Numbers and booleans have to be sent as strings, because no kind
// converts between them.
constexpr ArgSpec a_api_save_setting[] = {{"key", String, false, ""}, {"value", String, true, ""}};
constexpr Injected i_api_save_setting[] = {App, State};
// Four independent optional limits; nothing here stops a page from sending sinceHours together
// with sinceMs. The two Ms keys are signed 64-bit, the type line_stamp_ms returns, so instants
// before 1970 can be expressed. sinceHours ends at 4294967295, and a negative count of hours or
// files is refused.
constexpr ArgSpec a_collect_diag_log[] = {{"maxFiles", U64, true, ""}, {"sinceHours", U32, true, ""}, {"sinceMs", I64, true, ""}, {"untilMs", I64, true, ""}};
constexpr ArgSpec a_quick_transcribe[] = {{"audioPath", String, false, ""}, {"language", String, true, ""}, {"model", String, true, ""}};
constexpr Injected i_quick_transcribe[] = {App};
constexpr Injected i_resume_recording[] = {App};
// Only modelName is required; without it the reason reads "missing required key `modelName`".
// remoteAsrModel is a separate key and does not stand in for it.
constexpr ArgSpec a_start_audio_test[] = {{"modelName", String, false, ""}, {"micDeviceName", String, true, ""}, {"systemDeviceName", String, true, ""}, {"remoteAsrModel", String, true, ""}, {"language", String, true, ""}};
constexpr Injected i_start_audio_test[] = {App};
// maxTokens takes only a JSON integer, so 2048 passes and 2048.0 is refused. temperature takes any
// JSON number, so 1 and 0.7 both pass, and is narrowed to a 32-bit float. config must be an object
// or an array, and its fields are left to the decoder of SummaryApiConfig.
constexpr ArgSpec a_summary_generate[] = {{"requestId", String, false, ""}, {"config", Record, false, "SummaryApiConfig"}, {"prompt", String, false, ""}, {"maxTokens", U32, true, ""}, {"temperature", F32, true, ""}};
constexpr Injected i_summary_generate[] = {App};
// A call without a model passes extraction and reaches the command as monostate.
constexpr ArgSpec a_switch_asr_model[] = {{"remoteAsrModel", String, true, ""}};
constexpr Injected i_switch_asr_model[] = {App};
constexpr ArgSpec a_api_get_recording[] = {{"recordingId", String, false, ""}, {"authToken", String, true, ""}};
constexpr Injected i_api_get_recording[] = {App, State};
constexpr Injected i_focus_main_window[] = {App};
// lang is listed here but not for import_model_folder, so a lang key sent to that command is not
// read.
constexpr ArgSpec a_import_model_file[] = {{"modelId", String, false, ""}, {"lang", String, true, ""}};
constexpr Injected i_import_model_file[] = {App};
constexpr ArgSpec a_open_external_url[] = {{"url", String, false, ""}};
constexpr Injected i_replay_audio_test[] = {App};
constexpr ArgSpec a_set_audio_backend[] = {{"backend", String, false, ""}};
// The notification must be an object or an array. Null fails, because the argument is required,
// and fields inside the record are not checked at this point.
constexpr ArgSpec a_show_notification[] = {{"notification", Record, false, "Notification"}};
constexpr Injected i_show_notification[] = {ManagerState};
// The page names no window to move; the one that made the call is supplied.
constexpr Injected i_start_window_drag[] = {Window};
// An empty object is enough, but arguments that are not an object fail even here, because
// extract_argument tests that before it looks at the optional flag.
constexpr ArgSpec a_api_get_recordings[] = {{"authToken", String, true, ""}};
constexpr Injected i_api_get_recordings[] = {App, State};
constexpr Injected i_check_first_launch[] = {App};
// The key is msg, not message as in frontend_log; a page that sends message gets the missing-key
// error.
constexpr ArgSpec a_floating_ball_diag[] = {{"msg", String, false, ""}};
constexpr Injected i_hide_floating_ball[] = {App};
constexpr ArgSpec a_set_remote_enabled[] = {{"enabled", Boolean, false, ""}};
constexpr Injected i_set_remote_enabled[] = {App};
constexpr Injected i_show_floating_ball[] = {App};
constexpr Injected i_summary_get_config[] = {State};
// For segments only the outer array is checked: [] passes, and the elements go on as raw JSON to
// the decoder of RecordingSegmentInput. A single object is not wrapped into an array but refused.
// The title's key is recordingTitle, whereas api_save_recording_title uses title.
constexpr ArgSpec a_api_save_transcript[] = {{"recordingTitle", String, false, ""}, {"segments", RecordArray, false, "RecordingSegmentInput"}, {"folderPath", String, true, ""}, {"authToken", String, true, ""}};
constexpr Injected i_api_save_transcript[] = {App, State};
// has_audio_checkpoints and recover_audio_from_checkpoints use this same key, while
// start_retranscription_command spells it meetingFolderPath.
constexpr ArgSpec a_cleanup_checkpoints[] = {{"meetingFolder", String, false, ""}};
constexpr Injected i_clear_notifications[] = {ManagerState};
// A single path still needs the array form, ["a.log"], since a lone string is refused. An empty
// array passes, and one element that is not a string fails them all.
constexpr ArgSpec a_collect_manual_logs[] = {{"paths", StringArray, false, ""}};
constexpr ArgSpec a_import_model_folder[] = {{"modelId", String, false, ""}};
constexpr Injected i_import_model_folder[] = {App};
// Whole seconds only: 2 passes, 1.5 is a type error and -1 is an invalid value. Zero passes, as
// the table has no field for a smallest or largest value.
constexpr ArgSpec a_set_flow_pause_secs[] = {{"secs", U64, false, ""}};
constexpr Injected i_set_flow_pause_secs[] = {State};
// An empty string passes as an endpoint here; null and a missing key do not.
constexpr ArgSpec a_set_remote_endpoint[] = {{"endpoint", String, false, ""}};
// Only the calling window is supplied, not the application handle that the commands to show, hide
// and toggle the subtitle window get.
constexpr Injected i_start_subtitle_drag[] = {Window};
// The page sends the configuration along, and the command has nothing injected.
// summary_test_connection works the same way, whereas summary_save_config and summary_get_config
// get AppState.
constexpr ArgSpec a_summary_list_models[] = {{"config", Record, false, "SummaryApiConfig"}};
// Four commands take a SummaryApiConfig under the key config: this one, summary_generate,
// summary_list_models and summary_test_connection. A type error therefore reads the same in each,
// and only the command name in the message tells them apart.
constexpr ArgSpec a_summary_save_config[] = {{"config", Record, false, "SummaryApiConfig"}};
constexpr Injected i_summary_save_config[] = {State};
constexpr ArgSpec a_api_delete_recording[] = {{"recordingId", String, false, ""}, {"authToken", String, true, ""}};
constexpr Injected i_api_delete_recording[] = {App, State};
// format is required and gets no default here. Without source, outputDir or lang the call still
// passes, with monostate for each of them.
constexpr ArgSpec a_api_export_recording[] = {{"recordingId", String, false, ""}, {"format", String, false, ""}, {"source", String, true, ""}, {"outputDir", String, true, ""}, {"lang", String, true, ""}};
constexpr Injected i_api_export_recording[] = {App, State};
constexpr ArgSpec a_api_get_model_config[] = {{"authToken", String, true, ""}};
constexpr Injected i_api_get_model_config[] = {App, State};
// deleteSources is the only required flag beside the list of ids: leaving it out is an error, not
// a silent false. The ids reach the command in the order sent, with duplicates kept, and an empty
// list passes extraction.
constexpr ArgSpec a_api_merge_recordings[] = {{"recordingIds", StringArray, false, ""}, {"title", String, true, ""}, {"deleteSources", Boolean, false, ""}, {"markerTemplate", String, true, ""}, {"lang", String, true, ""}};
constexpr Injected i_api_merge_recordings[] = {App, State};
// The recording is named by its folder rather than by a recordingId. speakerId is a string, so a
// numeric id such as 2 has to be sent as "2".
constexpr ArgSpec a_api_set_speaker_name[] = {{"folderPath", String, false, ""}, {"speakerId", String, false, ""}, {"name", String, false, ""}};
// The application handle alone is supplied, without the AppState that api_get_recording also gets;
// api_get_speaker_names is declared the same way.
constexpr Injected i_api_set_speaker_name[] = {App};
constexpr Injected i_hide_subtitle_window[] = {App};
constexpr Injected i_open_database_folder[] = {App};
constexpr Injected i_show_subtitle_window[] = {App};
constexpr Injected i_toggle_floating_ball[] = {App};
constexpr ArgSpec a_api_get_speaker_names[] = {{"folderPath", String, false, ""}};
constexpr Injected i_api_get_speaker_names[] = {App};
// whisperModel is required next to provider and model, so a page that sends only those two fails
// with the missing-key error. apiKey, ollamaEndpoint and authToken may be absent, and a null
// apiKey cannot be told from a missing one.
constexpr ArgSpec a_api_save_model_config[] = {{"provider", String, false, ""}, {"model", String, false, ""}, {"whisperModel", String, false, ""}, {"apiKey", String, true, ""}, {"ollamaEndpoint", String, true, ""}, {"authToken", String, true, ""}};
constexpr Injected i_api_save_model_config[] = {App, State};
// modelId is also the key by which download_model names the model.
constexpr ArgSpec a_cancel_model_download[] = {{"modelId", String, false, ""}};
constexpr ArgSpec a_fetch_remote_messages[] = {{"lang", String, true, ""}};
// Number takes any JSON number and stores it as a 64-bit float, so -12 and 0.5 both pass. Both
// keys are required: a purely horizontal move still has to send dy as 0.
constexpr ArgSpec a_floating_ball_drag_to[] = {{"dx", Number, false, ""}, {"dy", Number, false, ""}};
// The begin, move and end commands of a drag each get the calling window. The commands to show,
// hide and toggle the ball get the application handle instead.
constexpr Injected i_floating_ball_drag_to[] = {Window};
constexpr Injected i_get_system_dnd_status[] = {ManagerState};
constexpr ArgSpec a_has_audio_checkpoints[] = {{"meetingFolder", String, false, ""}};
// The name differs by one letter from open_recordings_folder, which takes no page arguments. Names
// are compared exactly, so a slip picks the other command instead of failing the lookup.
constexpr ArgSpec a_open_recording_folder[] = {{"recordingId", String, false, ""}};
constexpr Injected i_open_recording_folder[] = {App, State};
// push_subtitle_translation uses the same key, update, for a different record. In a type error the
// record name shows which of the two shapes was expected.
constexpr ArgSpec a_push_subtitle_segment[] = {{"update", Record, false, "SubtitleSegmentInput"}};
// An empty query is still a string and passes extraction.
constexpr ArgSpec a_api_search_transcripts[] = {{"query", String, false, ""}};
constexpr Injected i_api_search_transcripts[] = {App, State};
constexpr ArgSpec a_fetch_important_notice[] = {{"lang", String, true, ""}};
constexpr ArgSpec a_fetch_notice_documents[] = {{"lang", String, true, ""}};
constexpr Injected i_floating_ball_drag_end[] = {Window};
constexpr Injected i_get_database_directory[] = {App};
constexpr Injected i_get_notification_stats[] = {ManagerState};
constexpr Injected i_open_recordings_folder[] = {App};
// Like every String argument, engine is not compared with a list of known names during extraction.
constexpr ArgSpec a_set_translation_engine[] = {{"engine", String, false, ""}};
constexpr Injected i_set_translation_engine[] = {State};
// This command names its model by modelName, while download_model and delete_model use modelId;
// the keys cannot be swapped.
constexpr ArgSpec a_sherpa_onnx_load_model[] = {{"modelName", String, false, ""}};
constexpr Injected i_show_test_notification[] = {ManagerState};
// Unlike summary_generate this takes neither config nor temperature, and such keys are not read if
// sent. modelId is optional, while requestId and prompt are not.
constexpr ArgSpec a_summary_local_generate[] = {{"requestId", String, false, ""}, {"prompt", String, false, ""}, {"maxTokens", U32, true, ""}, {"modelId", String, true, ""}};
constexpr Injected i_summary_local_generate[] = {App};
constexpr Injected i_toggle_subtitle_window[] = {App};
// segmentId has to be a JSON string: 17 is refused and "17" passes. An empty text passes, so
// clearing a segment's text is not stopped here.
constexpr ArgSpec a_api_update_segment_text[] = {{"segmentId", String, false, ""}, {"text", String, false, ""}};
constexpr Injected i_api_update_segment_text[] = {App, State};
constexpr Injected i_get_floating_ball_state[] = {App};
constexpr Injected i_prepare_auto_test_audio[] = {App};
constexpr Injected i_select_recording_folder[] = {App};
// The key is language in full; the setters for the translation languages use lang.
constexpr ArgSpec a_set_language_preference[] = {{"language", String, false, ""}};
// endpoint is required even when the page only wants to send a modelName.
constexpr ArgSpec a_set_remote_asr_endpoint[] = {{"endpoint", String, false, ""}, {"modelName", String, true, ""}};
// Six independent optional strings, so {} passes and yields six monostate values. Null means not
// given, while an empty string arrives as a string. The key is asrOffline here, whereas the reply
// of get_remote_model_choice is described with asr_offline.
constexpr ArgSpec a_set_remote_model_choice[] = {{"asr", String, true, ""}, {"asrMode", String, true, ""}, {"translate", String, true, ""}, {"tts", String, true, ""}, {"asrOffline", String, true, ""}, {"summary", String, true, ""}};
constexpr ArgSpec a_set_translation_enabled[] = {{"enabled", Boolean, false, ""}};
// This setter gets the application handle, while the setters for the engine and the two
// translation languages get AppState.
constexpr Injected i_set_translation_enabled[] = {App};
// The Markdown comes from the page in content, which is required next to recordingId. outputDir
// and lang may be absent.
constexpr ArgSpec a_summary_export_markdown[] = {{"recordingId", String, false, ""}, {"content", String, false, ""}, {"outputDir", String, true, ""}, {"lang", String, true, ""}};
constexpr Injected i_summary_export_markdown[] = {App, State};
constexpr ArgSpec a_summary_test_connection[] = {{"config", Record, false, "SummaryApiConfig"}};
// The title is required, so it cannot be cleared by leaving it out or sending null; an empty
// string passes extraction.
constexpr ArgSpec a_api_save_recording_title[] = {{"recordingId", String, false, ""}, {"title", String, false, ""}, {"authToken", String, true, ""}};
constexpr Injected i_api_save_recording_title[] = {App, State};
// Both are plain strings at this stage. deviceType is not tied to an enum here, so an unknown word
// passes extraction.
constexpr ArgSpec a_attempt_device_reconnect[] = {{"deviceName", String, false, ""}, {"deviceType", String, false, ""}};
constexpr Injected i_floating_ball_drag_begin[] = {Window};
// Leaving consent out is an error and does not count as false.
constexpr ArgSpec a_set_notification_consent[] = {{"consent", Boolean, false, ""}};
constexpr Injected i_set_notification_consent[] = {ManagerState};
constexpr ArgSpec a_api_get_transcript_config[] = {{"authToken", String, true, ""}};
constexpr Injected i_api_get_transcript_config[] = {App, State};
constexpr Injected i_get_notification_settings[] = {ManagerState};
constexpr Injected i_get_recording_preferences[] = {App};
constexpr Injected i_get_subtitle_window_state[] = {App};
constexpr Injected i_initialize_fresh_database[] = {App};
// Both strings are required, and either may be empty. The reply of get_pending_summary_print is
// described with the same two fields, title and html.
constexpr ArgSpec a_open_summary_print_window[] = {{"title", String, false, ""}, {"html", String, false, ""}};
constexpr Injected i_open_summary_print_window[] = {App};
constexpr ArgSpec a_push_subtitle_translation[] = {{"update", Record, false, "SubtitleTranslationInput"}};
constexpr ArgSpec a_set_floating_ball_compact[] = {{"compact", Boolean, false, ""}};
constexpr Injected i_set_floating_ball_compact[] = {App};
// The settings go as one record under the key settings, so fields sent at the top level are not
// seen. Whether a partial record is accepted is up to the decoder of NotificationSettings.
constexpr ArgSpec a_set_notification_settings[] = {{"settings", Record, false, "NotificationSettings"}};
constexpr Injected i_set_notification_settings[] = {ManagerState};
// The record has to sit under preferences. It reaches the command as raw JSON, and a string
// holding JSON text is refused, not parsed.
constexpr ArgSpec a_set_recording_preferences[] = {{"preferences", Record, false, "RecordingPreferences"}};
constexpr Injected i_set_recording_preferences[] = {App};
// The same key as in set_translation_target_lang, so only the command name decides which of the
// two languages is set.
constexpr ArgSpec a_set_translation_home_lang[] = {{"lang", String, false, ""}};
constexpr Injected i_set_translation_home_lang[] = {State};
constexpr ArgSpec a_api_get_recording_metadata[] = {{"recordingId", String, false, ""}};
constexpr Injected i_api_get_recording_metadata[] = {App, State};
// limit and offset have no defaults: a first page has to send an offset of 0 explicitly. Being
// signed, both let negative numbers through extraction, so -1 arrives at the command as -1.
// Fractions such as 10.5 are refused.
constexpr ArgSpec a_api_get_recording_segments[] = {{"recordingId", String, false, ""}, {"limit", I64, false, ""}, {"offset", I64, false, ""}, {"source", String, true, ""}};
constexpr Injected i_api_get_recording_segments[] = {App, State};
// The same two optional keys as in api_get_api_key, so an empty object passes here too.
constexpr ArgSpec a_api_get_transcript_api_key[] = {{"provider", String, true, ""}, {"authToken", String, true, ""}};
constexpr Injected i_api_get_transcript_api_key[] = {App, State};
// provider and model are required; the remaining three may be absent. remoteAsrModel does not
// replace model, which must be sent in any case.
constexpr ArgSpec a_api_save_transcript_config[] = {{"provider", String, false, ""}, {"model", String, false, ""}, {"apiKey", String, true, ""}, {"authToken", String, true, ""}, {"remoteAsrModel", String, true, ""}};
constexpr Injected i_api_save_transcript_config[] = {App, State};
// Each flag has three states: true, false and not given. {"agc": false} yields false for agc and
// monostate for rnnoise and ebu, so a page can name one flag without stating the others.
constexpr ArgSpec a_set_audio_processing_flags[] = {{"agc", Boolean, true, ""}, {"rnnoise", Boolean, true, ""}, {"ebu", Boolean, true, ""}};
// title is required next to sourcePath, unlike in api_merge_recordings, where it is optional.
constexpr ArgSpec a_start_import_audio_command[] = {{"sourcePath", String, false, ""}, {"title", String, false, ""}, {"language", String, true, ""}, {"model", String, true, ""}, {"provider", String, true, ""}};
constexpr Injected i_start_import_audio_command[] = {App};
constexpr ArgSpec a_api_get_retranscribed_model[] = {{"folderPath", String, false, ""}};
constexpr Injected i_api_get_retranscribed_model[] = {App};
// The endpoint to check comes with the call, and nothing is injected for this command.
constexpr ArgSpec a_check_remote_asr_health_cmd[] = {{"endpoint", String, false, ""}};
constexpr ArgSpec a_set_models_directory_custom[] = {{"dir", String, false, ""}};
// A height such as 120 or 120.5 passes and is stored as a 64-bit float. Zero and negative numbers
// pass as well, since Number has no range.
constexpr ArgSpec a_set_subtitle_overlay_height[] = {{"height", Number, false, ""}};
constexpr Injected i_set_subtitle_overlay_height[] = {App};
// The key is lang, although translate_text calls its own argument target.
constexpr ArgSpec a_set_translation_target_lang[] = {{"lang", String, false, ""}};
constexpr Injected i_set_translation_target_lang[] = {State};
constexpr ArgSpec a_validate_audio_file_command[] = {{"path", String, false, ""}};
constexpr Injected i_is_notification_system_ready[] = {ManagerState};
// The names go as an array of strings even for one device. An empty array passes, but null fails,
// because the argument is required.
constexpr ArgSpec a_start_audio_level_monitoring[] = {{"deviceNames", StringArray, false, ""}};
constexpr Injected i_start_audio_level_monitoring[] = {App};
// start_recording_with_devices_and_meeting takes these two and meetingName. A meetingName sent to
// this command is not read and causes no error.
constexpr ArgSpec a_start_recording_with_devices[] = {{"micDeviceName", String, true, ""}, {"systemDeviceName", String, true, ""}};
constexpr Injected i_start_recording_with_devices[] = {App};
// DetectorState has the key "detectorState" and the state name "DetectorSlot". Starting, stopping
// and querying the system audio monitor all list it.
constexpr Injected i_stop_system_audio_monitoring[] = {DetectorState};
// estimatedRtf is the only F64 argument. convert handles F64 and Number in one case, so an integer
// such as 1 passes and becomes 1.0. The recording is named by meetingId and meetingFolderPath
// here, not by recordingId and folderPath as in the api_ commands.
constexpr ArgSpec a_start_retranscription_command[] = {{"meetingId", String, false, ""}, {"meetingFolderPath", String, false, ""}, {"language", String, true, ""}, {"model", String, true, ""}, {"provider", String, true, ""}, {"estimatedRtf", F64, true, ""}};
constexpr Injected i_start_retranscription_command[] = {App};
// The only use of AppHandle: it stands for the same handle as App but has the key "appHandle"
// instead of "app". Swapping the two enumerators would change the parameter name and nothing about
// the handle.
constexpr Injected i_start_system_audio_monitoring[] = {AppHandle, DetectorState};
// sampleRate is a required integer: 48000 passes, while "48000" and 48000.0 are refused. Zero
// passes extraction, as does any value up to 4294967295.
constexpr ArgSpec a_recover_audio_from_checkpoints[] = {{"meetingFolder", String, false, ""}, {"sampleRate", U32, false, ""}};
constexpr Injected i_request_notification_permission[] = {ManagerState};
constexpr ArgSpec a_api_get_offline_recognition_info[] = {{"folderPath", String, false, ""}};
constexpr Injected i_api_get_offline_recognition_info[] = {App};
// No path is listed, in contrast to validate_audio_file_command, so a path sent by the page is not
// read.
constexpr ArgSpec a_select_and_validate_audio_command[] = {{"lang", String, true, ""}};
constexpr Injected i_select_and_validate_audio_command[] = {App};
constexpr Injected i_get_system_audio_monitoring_status[] = {DetectorState};
// Notification commands mostly get the manager slot alone; this one and
// initialize_notification_manager_manual also get the application handle.
constexpr Injected i_test_notification_with_auto_consent[] = {App, ManagerState};
constexpr Injected i_initialize_notification_manager_manual[] = {App, ManagerState};
// Matches start_recording key for key, all optional, so a missing device name or meeting name
// never fails extraction.
constexpr ArgSpec a_start_recording_with_devices_and_meeting[] = {{"micDeviceName", String, true, ""}, {"systemDeviceName", String, true, ""}, {"meetingName", String, true, ""}};
constexpr Injected i_start_recording_with_devices_and_meeting[] = {App};

// Columns are name, kind, owner, page arguments, injected parameters and the result in words. A
// new row has to go where its length and then its bytes put it, since a misplaced one can hide
// itself or others from the binary search: set_mic_mute stands before summary_load because both
// have 12 characters and e sorts before u. A name shorter than 11 or longer than 43 characters
// also needs new length limits in command_spec.h. Swapping the argument and injected arrays of a
// row does not compile, as their element types differ.
constexpr CommandSpec TABLE[] = {
    {"get_log_dir", Async, AppCore, {}, {}, "string or null"},
    {"delete_model", Sync, Models, a_delete_model, {}, "null"},
    {"frontend_log", Sync, AppCore, a_frontend_log, {}, "null"},
    {"get_mic_mute", Async, RecordingControl, {}, {}, "boolean"},
    {"is_recording", Async, RecordingControl, {}, {}, "boolean"},
    {"print_window", Sync, Summaries, {}, i_print_window, "null"},
    {"set_mic_mute", Async, RecordingControl, a_set_mic_mute, i_set_mic_mute, "boolean"},
    {"summary_load", Async, Summaries, a_summary_load, i_summary_load, "string or null"},
    {"summary_save", Async, Summaries, a_summary_save, i_summary_save, "string"},
    {"benchmark_asr", Async, Retranscription, a_benchmark_asr, i_benchmark_asr, "object: rtf, audio_duration_seconds, processing_time_seconds"},
    {"fetch_welcome", Async, Models, a_fetch_welcome, {}, "JSON value"},
    {"is_dnd_active", Async, Notifications, {}, i_is_dnd_active, "boolean"},
    {"download_model", Async, Models, a_download_model, i_download_model, "null"},
    {"get_build_info", Async, Models, {}, {}, "object: version, exeModifiedUnix"},
    {"run_speed_test", Async, AppCore, a_run_speed_test, {}, "the service's JSON reply"},
    {"save_tts_audio", Async, AuxWindows, a_save_tts_audio, i_save_tts_audio, "string or null"},
    {"set_manual_dnd", Async, Notifications, a_set_manual_dnd, i_set_manual_dnd, "null"},
    {"stop_recording", Async, AppCore, a_stop_recording, i_stop_recording, "null"},
    {"summary_cancel", Sync, Summaries, a_summary_cancel, {}, "null"},
    {"translate_text", Async, Translation, a_translate_text, i_translate_text, "string"},
    {"tts_synthesize", Async, AuxWindows, a_tts_synthesize, {}, "object: audio_base64, content_type"},
    {"api_get_api_key", Async, History, a_api_get_api_key, i_api_get_api_key, "string or null"},
    {"open_log_folder", Async, Models, {}, {}, "string"},
    {"pause_recording", Async, RecordingControl, {}, i_pause_recording, "null"},
    {"read_audio_file", Sync, AppCore, a_read_audio_file, {}, "array of byte values"},
    {"save_transcript", Async, AppCore, a_save_transcript, {}, "null"},
    {"start_recording", Async, AppCore, a_start_recording, i_start_recording, "null"},
    {"stop_audio_test", Async, RecordingControl, {}, i_stop_audio_test, "null"},
    {"submit_feedback", Async, AppCore, a_submit_feedback, {}, "null"},
    {"toggle_mic_mute", Async, RecordingControl, {}, i_toggle_mic_mute, "boolean"},
    {"api_get_settings", Async, History, {}, i_api_get_settings, "object: each stored setting key with its value"},
    {"api_save_setting", Async, History, a_api_save_setting, i_api_save_setting, "object: status (\"success\")"},
    {"collect_diag_log", Async, AppCore, a_collect_diag_log, {}, "string"},
    {"get_remote_usage", Async, AppCore, {}, {}, "the service's JSON reply"},
    {"quick_transcribe", Async, Retranscription, a_quick_transcribe, i_quick_transcribe, "string"},
    {"resume_recording", Async, RecordingControl, {}, i_resume_recording, "null"},
    {"sherpa_onnx_init", Async, SpeechRecognition, {}, {}, "null"},
    {"start_audio_test", Async, AppCore, a_start_audio_test, i_start_audio_test, "number (32-bit float): the test audio's duration in seconds"},
    {"summary_generate", Async, Summaries, a_summary_generate, i_summary_generate, "null"},
    {"switch_asr_model", Async, AppCore, a_switch_asr_model, i_switch_asr_model, "null"},
    {"api_get_recording", Async, History, a_api_get_recording, i_api_get_recording, "RecordingWithSegments: the Recording keys and segments"},
    {"focus_main_window", Async, AppCore, {}, i_focus_main_window, "null"},
    {"get_audio_devices", Async, AppCore, {}, {}, "array of objects: name, device_type"},
    {"get_remote_ledger", Async, AppCore, {}, {}, "the service's JSON reply"},
    {"get_remote_models", Async, AppCore, {}, {}, "object: asr, translate, tts"},
    {"import_model_file", Async, Models, a_import_model_file, i_import_model_file, "object: status, message"},
    {"open_external_url", Async, History, a_open_external_url, {}, "null"},
    {"replay_audio_test", Async, RecordingControl, {}, i_replay_audio_test, "number (32-bit float)"},
    {"set_audio_backend", Async, RecordingControl, a_set_audio_backend, {}, "null"},
    {"show_notification", Async, Notifications, a_show_notification, i_show_notification, "null"},
    {"start_window_drag", Async, AppCore, {}, i_start_window_drag, "null"},
    {"api_get_recordings", Async, History, a_api_get_recordings, i_api_get_recordings, "array of objects: id, title, created_at, updated_at, folder_path"},
    {"check_first_launch", Async, Storage, {}, i_check_first_launch, "boolean"},
    {"floating_ball_diag", Sync, AuxWindows, a_floating_ball_diag, {}, "null"},
    {"get_remote_enabled", Async, AppCore, {}, {}, "boolean"},
    {"hide_floating_ball", Async, AuxWindows, {}, i_hide_floating_ball, "null"},
    {"list_remote_models", Async, AppCore, {}, {}, "the service's JSON reply"},
    {"set_remote_enabled", Async, AppCore, a_set_remote_enabled, i_set_remote_enabled, "null"},
    {"show_floating_ball", Async, AuxWindows, {}, i_show_floating_ball, "null"},
    {"summary_get_config", Async, Summaries, {}, i_summary_get_config, "SummaryApiConfig or null"},
    {"api_save_transcript", Async, History, a_api_save_transcript, i_api_save_transcript, "object: status (\"success\"), message, recording_id"},
    {"cleanup_checkpoints", Async, RecordingPersistence, a_cleanup_checkpoints, {}, "null"},
    {"clear_notifications", Async, Notifications, {}, i_clear_notifications, "null"},
    {"collect_manual_logs", Async, AppCore, a_collect_manual_logs, {}, "string"},
    {"get_flow_pause_secs", Sync, SpeechRecognition, {}, {}, "u64"},
    {"get_recording_state", Async, RecordingControl, {}, {}, "object: is_recording, is_paused, is_active, is_waiting_for_device, recording_duration, active_duration, total_pause_duration, current_pause_duration"},
    {"import_model_folder", Async, Models, a_import_model_folder, i_import_model_folder, "object: status, message"},
    {"is_recording_paused", Async, RecordingControl, {}, {}, "boolean"},
    {"set_flow_pause_secs", Async, SpeechRecognition, a_set_flow_pause_secs, i_set_flow_pause_secs, "null"},
    {"set_remote_endpoint", Async, AppCore, a_set_remote_endpoint, {}, "null"},
    {"start_subtitle_drag", Async, AuxWindows, {}, i_start_subtitle_drag, "null"},
    {"summary_list_models", Async, Summaries, a_summary_list_models, {}, "string array"},
    {"summary_save_config", Async, Summaries, a_summary_save_config, i_summary_save_config, "null"},
    {"api_delete_recording", Async, History, a_api_delete_recording, i_api_delete_recording, "object: status (\"success\"), message"},
    {"api_export_recording", Async, History, a_api_export_recording, i_api_export_recording, "object: status, path"},
    {"api_get_model_config", Async, History, a_api_get_model_config, i_api_get_model_config, "object: provider, model, whisperModel, apiKey, ollamaEndpoint; or null"},
    {"api_merge_recordings", Async, AudioFiles, a_api_merge_recordings, i_api_merge_recordings, "object"},
    {"api_set_speaker_name", Async, History, a_api_set_speaker_name, i_api_set_speaker_name, "null"},
    {"hide_subtitle_window", Async, AuxWindows, {}, i_hide_subtitle_window, "null"},
    {"open_database_folder", Async, Storage, {}, i_open_database_folder, "null"},
    {"show_subtitle_window", Async, AuxWindows, {}, i_show_subtitle_window, "null"},
    {"summary_local_models", Sync, Summaries, {}, {}, "array of objects: id, displayName, installed"},
    {"toggle_floating_ball", Async, AuxWindows, {}, i_toggle_floating_ball, "boolean"},
    {"api_get_speaker_names", Async, History, a_api_get_speaker_names, i_api_get_speaker_names, "object: the content of speakers.json in the folder"},
    {"api_save_model_config", Async, History, a_api_save_model_config, i_api_save_model_config, "object: status (\"success\"), message"},
    {"cancel_import_command", Async, AudioFiles, {}, {}, "null"},
    {"cancel_model_download", Sync, Models, a_cancel_model_download, {}, "null"},
    {"cancel_translate_text", Sync, Translation, a_cancel_translate_text, {}, "null"},
    {"fetch_remote_messages", Async, Models, a_fetch_remote_messages, {}, "object: announcements, latestVersion"},
    {"floating_ball_drag_to", Async, AuxWindows, a_floating_ball_drag_to, i_floating_ball_drag_to, "null"},
    {"get_remote_asr_config", Async, AppCore, {}, {}, "object: endpoint, customEndpoint, isDefault, model, configured"},
    {"get_subtitle_segments", Sync, AuxWindows, {}, {}, "array of objects: sequence_id, text, is_partial, translation"},
    {"get_system_dnd_status", Async, Notifications, {}, i_get_system_dnd_status, "boolean"},
    {"has_audio_checkpoints", Async, RecordingPersistence, a_has_audio_checkpoints, {}, "boolean"},
    {"open_recording_folder", Async, History, a_open_recording_folder, i_open_recording_folder, "null"},
    {"push_subtitle_segment", Sync, AuxWindows, a_push_subtitle_segment, {}, "null"},
    {"warm_remote_streaming", Sync, AppCore, {}, {}, "null"},
    {"api_search_transcripts", Async, History, a_api_search_transcripts, i_api_search_transcripts, "object: results (array of objects: id, recording_id, title, text, start_ms)"},
    {"fetch_important_notice", Async, Models, a_fetch_important_notice, {}, "JSON value"},
    {"fetch_notice_documents", Async, Models, a_fetch_notice_documents, {}, "object: items"},
    {"floating_ball_drag_end", Async, AuxWindows, {}, i_floating_ball_drag_end, "null"},
    {"get_audio_backend_info", Async, RecordingControl, {}, {}, "array of objects: id, name, description"},
    {"get_database_directory", Async, Storage, {}, i_get_database_directory, "string"},
    {"get_notification_stats", Async, Notifications, {}, i_get_notification_stats, "object: consent_given, system_permission_granted, manual_dnd_active, system_dnd_active, recording_notifications_enabled, meeting_reminders_enabled"},
    {"get_remote_usage_tasks", Async, AppCore, {}, {}, "the service's JSON reply"},
    {"get_transcript_history", Async, RecordingControl, {}, {}, "array of TranscriptSegment"},
    {"get_translation_engine", Sync, Translation, {}, {}, "string"},
    {"open_recordings_folder", Async, RecordingControl, {}, i_open_recordings_folder, "null"},
    {"set_translation_engine", Async, Translation, a_set_translation_engine, i_set_translation_engine, "null"},
    {"sherpa_onnx_get_models", Async, SpeechRecognition, {}, {}, "array of model objects"},
    {"sherpa_onnx_load_model", Async, SpeechRecognition, a_sherpa_onnx_load_model, {}, "null"},
    {"show_test_notification", Async, Notifications, {}, i_show_test_notification, "null"},
    {"summary_local_generate", Async, Summaries, a_summary_local_generate, i_summary_local_generate, "null"},
    {"toggle_subtitle_window", Async, AuxWindows, {}, i_toggle_subtitle_window, "boolean"},
    {"api_update_segment_text", Async, History, a_api_update_segment_text, i_api_update_segment_text, "object: status (\"success\")"},
    {"clear_subtitle_segments", Sync, AuxWindows, {}, {}, "null"},
    {"get_active_audio_output", Async, Audio, {}, {}, "object: device_name, is_bluetooth, sample_rate, device_type"},
    {"get_downloadable_models", Sync, Models, {}, {}, "array of objects: id, displayName, installed, downloading, sizeBytes"},
    {"get_floating_ball_state", Async, AuxWindows, {}, i_get_floating_ball_state, "boolean"},
    {"get_meeting_folder_path", Async, RecordingControl, {}, {}, "string or null"},
    {"get_reconnection_status", Async, RecordingControl, {}, {}, "object: is_reconnecting, disconnected_device (object name, device_type, or null)"},
    {"get_remote_model_choice", Async, AppCore, {}, {}, "object: asr, asr_offline, translate, summary, tts"},
    {"get_translation_enabled", Sync, Translation, {}, {}, "boolean"},
    {"prepare_auto_test_audio", Async, RecordingControl, {}, i_prepare_auto_test_audio, "string"},
    {"select_recording_folder", Async, RecordingControl, {}, i_select_recording_folder, "string or null"},
    {"set_language_preference", Async, AppCore, a_set_language_preference, {}, "null"},
    {"set_remote_asr_endpoint", Async, AppCore, a_set_remote_asr_endpoint, {}, "null"},
    {"set_remote_model_choice", Async, AppCore, a_set_remote_model_choice, {}, "null"},
    {"set_translation_enabled", Sync, Translation, a_set_translation_enabled, i_set_translation_enabled, "null"},
    {"summary_export_markdown", Async, History, a_summary_export_markdown, i_summary_export_markdown, "string"},
    {"summary_test_connection", Async, Summaries, a_summary_test_connection, {}, "string"},
    {"api_save_recording_title", Async, History, a_api_save_recording_title, i_api_save_recording_title, "object: status, message"},
    {"attempt_device_reconnect", Async, RecordingControl, a_attempt_device_reconnect, {}, "boolean"},
    {"clear_all_model_backends", Sync, AppCore, {}, {}, "null"},
    {"floating_ball_drag_begin", Async, AuxWindows, {}, i_floating_ball_drag_begin, "null"},
    {"get_transcription_status", Sync, AppCore, {}, {}, "object: chunks_in_queue, is_processing, last_activity_ms"},
    {"poll_audio_device_events", Async, RecordingControl, {}, {}, "object: type, device_name, device_type; or null"},
    {"set_notification_consent", Async, Notifications, a_set_notification_consent, i_set_notification_consent, "null"},
    {"api_get_transcript_config", Async, History, a_api_get_transcript_config, i_api_get_transcript_config, "object: provider, model, apiKey; or null"},
    {"get_current_audio_backend", Async, RecordingControl, {}, {}, "string"},
    {"get_default_audio_devices", Sync, AppCore, {}, {}, "object: microphone, speaker (string or null each)"},
    {"get_notification_settings", Async, Notifications, {}, i_get_notification_settings, "NotificationSettings"},
    {"get_pending_summary_print", Sync, Summaries, {}, {}, "object: title, html; or null"},
    {"get_recording_preferences", Async, RecordingControl, {}, i_get_recording_preferences, "RecordingPreferences"},
    {"get_remote_usage_by_model", Async, AppCore, {}, {}, "the service's JSON reply"},
    {"get_subtitle_window_state", Async, AuxWindows, {}, i_get_subtitle_window_state, "boolean"},
    {"get_translation_home_lang", Sync, Translation, {}, {}, "string"},
    {"initialize_fresh_database", Async, Storage, {}, i_initialize_fresh_database, "null"},
    {"is_audio_level_monitoring", Async, AppCore, {}, {}, "boolean"},
    {"open_summary_print_window", Async, Summaries, a_open_summary_print_window, i_open_summary_print_window, "null"},
    {"push_subtitle_translation", Sync, AuxWindows, a_push_subtitle_translation, {}, "null"},
    {"set_floating_ball_compact", Async, AuxWindows, a_set_floating_ball_compact, i_set_floating_ball_compact, "null"},
    {"set_notification_settings", Async, Notifications, a_set_notification_settings, i_set_notification_settings, "null"},
    {"set_recording_preferences", Async, RecordingControl, a_set_recording_preferences, i_set_recording_preferences, "null"},
    {"set_translation_home_lang", Async, Translation, a_set_translation_home_lang, i_set_translation_home_lang, "null"},
    {"api_get_recording_metadata", Async, History, a_api_get_recording_metadata, i_api_get_recording_metadata, "object with the Recording keys"},
    {"api_get_recording_segments", Async, History, a_api_get_recording_segments, i_api_get_recording_segments, "object: segments, total_count, has_more"},
    {"api_get_transcript_api_key", Async, History, a_api_get_transcript_api_key, i_api_get_transcript_api_key, "string or null"},
    {"api_save_transcript_config", Async, History, a_api_save_transcript_config, i_api_save_transcript_config, "object: status (\"success\"), message"},
    {"get_audio_processing_flags", Sync, AppCore, {}, {}, "object: agc, rnnoise, ebu (booleans)"},
    {"get_recording_meeting_name", Async, RecordingControl, {}, {}, "string or null"},
    {"open_system_sound_settings", Sync, AppCore, {}, {}, "null"},
    {"set_audio_processing_flags", Sync, AppCore, a_set_audio_processing_flags, {}, "null"},
    {"start_import_audio_command", Async, AudioFiles, a_start_import_audio_command, i_start_import_audio_command, "object: message"},
    {"api_get_retranscribed_model", Async, History, a_api_get_retranscribed_model, i_api_get_retranscribed_model, "string"},
    {"check_remote_asr_health_cmd", Async, AppCore, a_check_remote_asr_health_cmd, {}, "object: ok, streamingOk, streamingError, credentialRefused"},
    {"get_translation_target_lang", Sync, Translation, {}, {}, "string"},
    {"set_models_directory_custom", Sync, SpeechRecognition, a_set_models_directory_custom, {}, "string"},
    {"set_subtitle_overlay_height", Async, AuxWindows, a_set_subtitle_overlay_height, i_set_subtitle_overlay_height, "number"},
    {"set_translation_target_lang", Async, Translation, a_set_translation_target_lang, i_set_translation_target_lang, "null"},
    {"sherpa_onnx_is_model_loaded", Async, SpeechRecognition, {}, {}, "boolean"},
    {"stop_audio_level_monitoring", Async, AppCore, {}, {}, "null"},
    {"validate_audio_file_command", Async, AudioFiles, a_validate_audio_file_command, {}, "object: path, filename, duration_seconds, size_bytes, format"},
    {"get_available_audio_backends", Async, RecordingControl, {}, {}, "string array"},
    {"is_notification_system_ready", Async, Notifications, {}, i_is_notification_system_ready, "boolean"},
    {"start_audio_level_monitoring", Async, AppCore, a_start_audio_level_monitoring, i_start_audio_level_monitoring, "null"},
    {"start_recording_with_devices", Async, AppCore, a_start_recording_with_devices, i_start_recording_with_devices, "null"},
    {"stop_system_audio_monitoring", Async, Audio, {}, i_stop_system_audio_monitoring, "null"},
    {"is_import_in_progress_command", Async, AudioFiles, {}, {}, "boolean"},
    {"sherpa_onnx_get_current_model", Async, SpeechRecognition, {}, {}, "string or null"},
    {"start_retranscription_command", Async, Retranscription, a_start_retranscription_command, i_start_retranscription_command, "object: meeting_id, message"},
    {"start_system_audio_monitoring", Async, Audio, {}, i_start_system_audio_monitoring, "null"},
    {"trigger_microphone_permission", Async, AppCore, {}, {}, "boolean"},
    {"cancel_retranscription_command", Async, Retranscription, {}, {}, "null"},
    {"recover_audio_from_checkpoints", Async, RecordingPersistence, a_recover_audio_from_checkpoints, {}, "object: status, chunk_count, estimated_duration_seconds, audio_file_path, message"},
    {"request_notification_permission", Async, Notifications, {}, i_request_notification_permission, "boolean"},
    {"api_get_offline_recognition_info", Async, History, a_api_get_offline_recognition_info, i_api_get_offline_recognition_info, "object: model, duration_seconds, elapsed_seconds, retranscribed_at, warnings"},
    {"sherpa_onnx_get_models_directory", Async, SpeechRecognition, {}, {}, "string"},
    {"list_system_audio_devices_command", Async, Audio, {}, {}, "string array"},
    {"select_and_validate_audio_command", Async, AudioFiles, a_select_and_validate_audio_command, i_select_and_validate_audio_command, "the same object as validate_audio_file_command, or null"},
    {"get_default_recordings_folder_path", Async, RecordingControl, {}, {}, "string"},
    {"get_system_audio_monitoring_status", Async, Audio, {}, i_get_system_audio_monitoring_status, "boolean"},
    {"start_system_audio_capture_command", Async, Audio, {}, {}, "none: always fails (below)"},
    {"test_notification_with_auto_consent", Async, Notifications, {}, i_test_notification_with_auto_consent, "null"},
    {"check_system_audio_permissions_command", Async, Audio, {}, {}, "boolean"},
    {"initialize_notification_manager_manual", Async, Notifications, {}, i_initialize_notification_manager_manual, "null"},
    {"is_retranscription_in_progress_command", Async, Retranscription, {}, {}, "boolean"},
    {"trigger_system_audio_permission_command", Async, Audio, {}, {}, "boolean"},
    {"start_recording_with_devices_and_meeting", Async, AppCore, a_start_recording_with_devices_and_meeting, i_start_recording_with_devices_and_meeting, "null"},
    {"check_screen_recording_permission_command", Async, Audio, {}, {}, "boolean"},
    {"request_screen_recording_permission_command", Async, Audio, {}, {}, "null"},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed here. TABLE has
// static storage, which keeps the span and the pointers that find_command returns valid for the
// whole run.
std::span<const CommandSpec> command_table() { return TABLE; }

}  // namespace ql::dispatch
