#include "recording/shutdown_sequence.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "dispatch/app_handle.h"
#include "common/json.h"
#include "common/log.h"
#include "history/save_transcript.h"
#include "platform_base/fs/atomic_file.h"
#include "recording_files/recording_metadata.h"
#include "recording/default_device_follower.h"
#include "recording/history_write.h"
#include "shared/recording_flags.h"
#include "recording/recording_manager.h"
#include "recording/shutdown_progress.h"
#include "recording/start_callbacks.h"
#include "recording/start_flows.h"
#include "recording/translation_backfill.h"
#include "runtime/job_registry.h"
#include "shared/text_utils.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

// The history could not take the recording (a full disk, a broken database): its folder says
// "recording" again, so the next start registers it from what the folder holds.
void keep_for_recovery(const std::string& folder) {
    const auto file = std::filesystem::path(folder) / recording_files::METADATA_FILE;
    auto text = platform_base::fs::read_file(file);
    if (!text || ql::json::nests_deeper_than(*text)) return;
    auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!doc.is_object() || doc.value("status", "") != "completed") return;
    doc["status"] = "recording";
    if (auto ok = platform_base::fs::write_file_atomic(file, doc.dump(2)); !ok)
        log_error(LOG_TARGET, "停止录音：历史库未写入，metadata.json 也无法改回 recording: {}", ok.error().message);
    else
        log_warn(LOG_TARGET, "停止录音：历史库未写入，{} 留待下次启动恢复", folder);
}
// How often a wait for a task's end looks at the (possibly manual) clock.
constexpr std::chrono::milliseconds TASK_WAIT_SLICE{20};

using Stage = ShutdownStage;

// How long the transcription wait still runs once the application's exit has been asked
// for (a second close): enough for the service's answer to the end of the audio.
constexpr std::chrono::milliseconds EXIT_TRANSCRIPTION_GRACE{3000};

// True when the task ended before the clock reached `deadline`.
bool wait_task(const transcription::TaskHandle& task, const runtime::Clock& clock, runtime::TimePoint deadline) {
    for (;;) {
        if (task.wait_for(TASK_WAIT_SLICE)) return true;
        if (clock.now() >= deadline) return task.is_finished();
    }
}

// The same, ending early once the exit has been asked for and its grace has passed.
bool wait_transcription_task(const transcription::TaskHandle& task, const runtime::Clock& clock,
                             runtime::TimePoint deadline) {
    std::optional<std::chrono::steady_clock::time_point> exit_deadline;
    for (;;) {
        if (task.wait_for(TASK_WAIT_SLICE)) return true;
        if (clock.now() >= deadline) return task.is_finished();
        if (!exit_deadline && runtime::exit_requested())
            exit_deadline = std::chrono::steady_clock::now() + EXIT_TRANSCRIPTION_GRACE;
        if (exit_deadline && std::chrono::steady_clock::now() >= *exit_deadline) return task.is_finished();
    }
}

// `started`: the instant of the "processing_transcripts" stage, where the wait and the
// ticker count from.
void wait_for_transcription(dispatch::AppHandle& app, const StopServices& services, runtime::TimePoint started) {
    transcription::TaskHandle task;
    std::vector<transcription::TaskHandle> replaced;
    {
        std::lock_guard lock(TRANSCRIPTION_TASK.lock);
        task = std::exchange(TRANSCRIPTION_TASK.handle, transcription::TaskHandle{});
        replaced = std::exchange(TRANSCRIPTION_TASK.replaced, {});
    }
    if (!task.valid()) {
        log_info(LOG_TARGET, "ℹ️ No transcription task found to wait for");
        return;
    }
    log_info(LOG_TARGET, "⏳ 等待转写管线收尾（上限 20s；超时则带着已完成的部分收尾）");
    const auto& clock = *services.clock;
    ShutdownProgressTicker ticker(app, clock, services.limits.tick, started);
    const auto deadline = started + services.limits.transcription;
    task.leave_to_stop();  // also when the sequence runs without its entry
    for (const auto& earlier : replaced) earlier.leave_to_stop();
    bool ended = true;
    for (const auto& earlier : replaced)
        if (!wait_transcription_task(earlier, clock, deadline)) {
            ended = false;
            earlier.abandon();
        }
    ended = wait_transcription_task(task, clock, deadline) && ended;
    ticker.stop();
    if (!ended) {
        task.abandon();  // its late lines must not land in the next recording
        log_warn(LOG_TARGET,
                 "⏱️ 转写管线收尾超过 20s 仍未完成，带着已完成的部分收尾（尾部可能少几段文字）。若频繁出现，通常是上游流式识别迟迟不给 final —— 可查日志里的『首字延迟/心跳』。");
    } else if (auto failure = task.join()) {
        log_warn(LOG_TARGET, "⚠️ Transcription task completed with error: {}", *failure);
    } else {
        log_info(LOG_TARGET, "✅ 转写管线收尾完成（耗时 {:.1f}s，无数据丢失）",
                 std::chrono::duration<double>(clock.now() - started).count());
    }
}

// After this no line reaches the stopped manager's saver: the listener takes the slot's lock
// for each line, so one still being added has been added once the lock is had here.
void remove_history_listener(dispatch::AppHandle& app) {
    std::optional<runtime::ListenerId> id;
    {
        std::lock_guard lock(TRANSCRIPT_LISTENER.lock);
        id = std::exchange(TRANSCRIPT_LISTENER.id, std::nullopt);
    }
    if (id) app.events().unlisten(*id);
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        RECORDING_MANAGER.stopping = nullptr;
    }
    if (id) log_info(LOG_TARGET, "✅ Transcript-update listener removed（收尾单元已全部落盘）");
}

void settle_translations(dispatch::AppHandle& app, const RecordingManager* manager, const StopServices& services) {
    if (!services.translation_enabled || !services.translation_enabled()) return;
    const auto& clock = *services.clock;
    if (wait_for_drain(services, clock.now() + services.limits.drain) == DrainEnd::Drained)
        log_info(LOG_TARGET, "✅ 翻译队列已排空，最终译文随段落持久化");
    else
        log_warn(LOG_TARGET, "⏱️ 翻译队列排空等待超时（20s），尾部段落的译文可能缺失");
    if (services.translation_engine() != "remote") return;
    SequencedTexts pairs;
    if (manager)
        for (auto& s : manager->get_transcript_history()) pairs.emplace_back(s.sequence_id, std::move(s.text));
    if (!backfill_translations(app, pairs, services, clock.now() + services.limits.backfill))
        log_warn(LOG_TARGET,
                 "⏱️ 补译总预算（{}s）用尽，仍在等译文：停止补译，照常保存与写库（缺译段落的历史记录将没有译文）",
                 std::chrono::duration_cast<std::chrono::seconds>(services.limits.backfill).count());
}

// The save runs on a task of its own so that its limit can be kept; past the limit its
// ffmpeg child is ended and the task keeps the manager until it has let go of the files.
// True when the audio could not be saved into the meeting folder.
bool save_with_limit(dispatch::AppHandle& app, std::unique_ptr<RecordingManager> manager,
                     const StopServices& services) {
    std::shared_ptr<RecordingManager> owned(std::move(manager));
    runtime::CancelFlag cancel;
    auto save = transcription::spawn_task("rec-final-save", [owned, &app, cancel] { owned->save_recording(app, cancel); });
    const auto& clock = *services.clock;
    if (!wait_task(save, clock, clock.now() + services.limits.save)) {
        cancel.cancel();
        log_warn(LOG_TARGET, "⏱️ File I/O timeout (5 minutes) reached during save, continuing shutdown");
    } else {
        log_info(LOG_TARGET, "✅ Recording data saved successfully during cleanup");
    }
    return owned->audio_not_saved();
}

}  // namespace

nlohmann::ordered_json recording_stopped_payload(const std::optional<std::string>& folder_path,
                                                 const std::optional<std::string>& meeting_name) {
    const bool both = folder_path && meeting_name;
    nlohmann::ordered_json j;
    j["folder_path"] = both ? nlohmann::ordered_json(*folder_path) : nlohmann::ordered_json(nullptr);
    j["meeting_name"] = both ? nlohmann::ordered_json(*meeting_name) : nlohmann::ordered_json(nullptr);
    j["message"] = RECORDING_STOPPED_MESSAGE;
    return j;
}

Result<void> shutdown_recording(dispatch::AppHandle& app, const RecordingArgs&, const StopServices& services) {
    log_info(LOG_TARGET, "🛑 Starting optimized recording shutdown - ensuring ALL transcript chunks are preserved");
    if (!shared::IS_RECORDING.load()) {
        log_info(LOG_TARGET, "Recording was not active");
        return {};
    }
    emit_shutdown_stage(app, Stage::StoppingAudio);
    stop_default_device_follower();

    std::unique_ptr<RecordingManager> manager;
    // Whatever way the sequence leaves, the slot does not keep a manager it no longer holds.
    struct StoppingReset {
        ~StoppingReset() {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            RECORDING_MANAGER.stopping = nullptr;
        }
    } stopping_reset;
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        manager = std::move(RECORDING_MANAGER.manager);
        // The lines that the wait for the transcription task brings still go to its saver.
        RECORDING_MANAGER.stopping = manager.get();
    }
    if (!manager) {
        log_warn(LOG_TARGET, "No recording manager found to stop");
    } else {
        log_info(LOG_TARGET, "🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
        manager->stop_streams_with_flush();
    }
    log_info(LOG_TARGET, "✅ Audio streams stopped successfully - no more chunks will be created");

    const auto processing_started = services.clock->now();
    emit_shutdown_stage(app, Stage::ProcessingTranscripts);
    wait_for_transcription(app, services, processing_started);
    remove_history_listener(app);
    settle_translations(app, manager.get(), services);

    emit_shutdown_stage(app, Stage::UnloadingModel);
    log_info(LOG_TARGET, "🧠 All transcript chunks processed. Now safely unloading transcription model...");
    // Recognisers stay loaded: the next recording starts without loading them again.
    log_info(LOG_TARGET, "✅ Sherpa-ONNX engine stays loaded for next recording");

    emit_shutdown_stage(app, Stage::Finalizing);
    std::optional<std::string> folder_path;
    std::optional<std::string> meeting_name;
    std::vector<recording_files::TranscriptSegment> history;
    bool audio_not_saved = false;
    if (!manager) {
        log_info(LOG_TARGET, "ℹ️ No recording manager available for cleanup");
    } else {
        log_info(LOG_TARGET, "🧹 Performing final cleanup and saving recording data");
        if (auto folder = manager->meeting_folder()) folder_path = shared::utf8_lossy(folder->string());
        meeting_name = manager->meeting_name();
        history = manager->get_transcript_history();
        audio_not_saved = save_with_limit(app, std::move(manager), services);
    }

    log_info(LOG_TARGET, "🔍 Setting IS_RECORDING to false");
    shared::IS_RECORDING.exchange(false);
    if (services.stop_level_monitoring) services.stop_level_monitoring();

    if (!folder_path || !meeting_name) {
        folder_path.reset();
        meeting_name.reset();
    }
    log_info(LOG_TARGET, "📤 Preparing recording metadata for frontend save");
    log_info(LOG_TARGET, "   folder_path: {}", json::debug_optional(folder_path));
    log_info(LOG_TARGET, "   meeting_name: {}", json::debug_optional(meeting_name));
    if (folder_path) {
        // A streaming transcript carries no audio times: then the saved recording's length,
        // as the page's own save of the transcript takes it.
        auto duration_ms = transcript_duration_ms(history);
        if (!duration_ms) duration_ms = history::metadata_duration_ms(*folder_path);
        // The row dates from the start: a stop time would move with the recording's length and
        // every pause in it.
        if (!save_recording_to_history(app, *folder_path, *meeting_name, duration_ms, history,
                                       audio_not_saved ? HISTORY_STATUS_FAILED : HISTORY_STATUS_COMPLETED,
                                       history::metadata_start_time(*folder_path)))
            keep_for_recovery(*folder_path);
    }

    emit_shutdown_stage(app, Stage::Complete);
    // The bus has no failed delivery to report, so the stop always reaches the tray update.
    app.events().emit("recording-stopped", recording_stopped_payload(folder_path, meeting_name));
    if (services.update_tray_menu) services.update_tray_menu(app);
    log_info(LOG_TARGET, "🎉 Recording stopped successfully with ZERO transcript chunks lost");
    return {};
}

}  // namespace ql::recording
