// The ordered stop and its entry: stage events, the progress ticker on a manual clock, the
// transcription wait's limit, the translation switch, the one-stop guard, and a stop that
// saves a real manager and writes its history row.
#include "runtime/abandon_scope.h"
#include "runtime/named_thread.h"
#include <fstream>
#include <future>
#include <thread>

#include "common/log.h"
#include "database/repositories/recording.h"
#include "shared/transcript_update.h"
#include "recording/shutdown_sequence.h"
#include "recording/start_callbacks.h"
#include "recording/stop_entry.h"
#include "stop_fixture.h"
#include "support/live_threads.h"
#include "transcription/task_handle.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Adds to the stop fixture a transcription task that the test itself ends, so a stop can be held
// inside its wait for as long as a test needs. The members are shared by the test's thread and the
// task's, and the task keeps `this`, so the fixture must outlive it.
class StopSequence : public test::StopFixture {
protected:
    // A live transcription task that ends when `finish` is fulfilled.
    void install_transcription_task() {
        // A promise gives out its future once, so a test may call this helper once and must not
        // also take the future from `finish`. The shared future is copied into the task, which
        // then waits on a handle of its own.
        auto done = finish.get_future().share();
        std::lock_guard lock(TRANSCRIPTION_TASK.lock);
        TRANSCRIPTION_TASK.handle = transcription::spawn_task("test-asr", [done, this] {
            done.wait();
            // Late work on a thread of the task's own, as a streaming session has one.
            auto late = runtime::spawn_named_thread("test-asr-late", [this] {
                // Asked on the inner thread, not on the task's own: a 1 here shows that the mark
                // left by a stop that gave up reaches threads the task starts afterwards.
                late_work_given_up = runtime::current_work_abandoned() ? 1 : 0;
            });
        });
    }
    // What the task's late work saw: -1 not yet run, 1 given up by the stop.
    int late_outcome() {
        for (int i = 0; i < 500 && late_work_given_up == -1; ++i) std::this_thread::sleep_for(10ms);
        return late_work_given_up;
    }
    // Keeps the order of emission, so tests can index the result: 0 and 1 are the first two
    // stages, and ticks sent during the transcription wait start at 2.
    std::vector<json> progress_events() const {
        std::vector<json> out;
        for (const auto& e : events->events_named("recording-shutdown-progress")) out.push_back(json::parse(e.payload));
        return out;
    }

    std::promise<void> finish;
    std::atomic<int> late_work_given_up{-1};
};

TEST_F(StopSequence, NothingRecordingIsASilentSuccess) {
    log::Capture logs;
    EXPECT_TRUE(shutdown_recording(app, {}, services).has_value());
    EXPECT_TRUE(logs.contains("Recording was not active"));
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(tray_updates, 0);
}

TEST_F(StopSequence, EmptySlotStillReportsEveryStageAndStops) {
    shared::IS_RECORDING = true;
    log::Capture logs;
    ASSERT_TRUE(shutdown_recording(app, {.save_path = "/ignored/x.json"}, services).has_value());

    const auto all = events->events();
    // Five progress stages and the closing recording-stopped event make six; index 5 is therefore
    // the last.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].payload, R"({"message":"Stopping audio capture...","progress":20,"stage":"stopping_audio"})");
    std::vector<int> progress;
    for (const auto& p : progress_events()) progress.push_back(p["progress"]);
    EXPECT_EQ(progress, (std::vector<int>{20, 40, 70, 90, 100}));
    EXPECT_EQ(all[5].name, "recording-stopped");
    EXPECT_EQ(all[5].payload,
              R"({"folder_path":null,"meeting_name":null,"message":"Recording stopped - frontend will save after all transcripts received"})");
    EXPECT_FALSE(shared::IS_RECORDING);
    EXPECT_EQ(tray_updates, 1);
    EXPECT_TRUE(logs.contains("No recording manager found to stop"));
    EXPECT_TRUE(logs.contains("ℹ️ No transcription task found to wait for"));
    EXPECT_TRUE(logs.contains("ℹ️ No recording manager available for cleanup"));
}

TEST_F(StopSequence, WaitsForATaskAModelSwitchReplaced) {
    shared::IS_RECORDING = true;
    std::promise<void> old_done;
    auto old_finished = old_done.get_future().share();
    {
        // Both entries go in under one lock. The current task ends at once, so the one in
        // `replaced` is the sole task that can hold the stop in its wait.
        std::lock_guard lock(TRANSCRIPTION_TASK.lock);
        TRANSCRIPTION_TASK.replaced.push_back(
            transcription::spawn_task("test-old-asr", [old_finished] { old_finished.wait(); }));
        TRANSCRIPTION_TASK.handle = transcription::spawn_task("test-asr", [] {});
    }
    runtime::ManualClock clock;
    services.clock = &clock;
    log::Capture logs;
    // The stop blocks until the old task ends, so it runs on another thread while this one moves
    // the clock. `clock` is declared before `stop`, so it outlives the future that std::async
    // returned.
    auto stop = std::async(std::launch::async, [&] { return shutdown_recording(app, {}, services); });
    // The replaced task still holds its last lines: the stop waits for it, and a progress tick
    // comes only while it waits.
    ASSERT_TRUE(events->wait_for("recording-shutdown-progress", 5s, 2));
    clock.advance(services.limits.tick);
    ASSERT_TRUE(events->wait_for("recording-shutdown-progress", 5s, 3));
    EXPECT_TRUE(progress_events()[2].contains("detailed")) << progress_events()[2].dump();
    EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(test::threads_named("stop-progress"), 1u);
    old_done.set_value();
    ASSERT_TRUE(stop.get().has_value());
    EXPECT_TRUE(test::wait_no_thread_named("stop-progress"));
    EXPECT_FALSE(logs.contains("转写管线收尾超过 20s"));
    std::lock_guard lock(TRANSCRIPTION_TASK.lock);
    EXPECT_TRUE(TRANSCRIPTION_TASK.replaced.empty());
}

TEST_F(StopSequence, TicksWhileTheTranscriptionTaskFinishes) {
    runtime::ManualClock clock;
    services.clock = &clock;
    shared::IS_RECORDING = true;
    install_transcription_task();
    auto stop = std::async(std::launch::async, [&] { return shutdown_recording(app, {}, services); });

    // Stage events 1 and 2 come first; the n-th tick is progress event n + 2.
    ASSERT_TRUE(events->wait_for("recording-shutdown-progress", 5s, 2));
    // Each step waits for its own tick before the clock moves again. Moving it twice in a row
    // could let the ticker wake late and report a different elapsed time.
    for (std::size_t tick = 1; tick <= 6; ++tick) {
        clock.advance(500ms);
        ASSERT_TRUE(events->wait_for("recording-shutdown-progress", 5s, tick + 2)) << "tick " << tick;
    }
    clock.advance(200ms);
    finish.set_value();
    ASSERT_TRUE(stop.get().has_value());
    EXPECT_EQ(late_outcome(), 0);

    const auto progress = progress_events();
    // 2 stages before the wait + 6 ticks + 3 stages after it (70, 90 and 100 percent) = 11. The
    // last step of 200 ms is shorter than the 500 ms between ticks, so it adds none.
    ASSERT_EQ(progress.size(), 11u);
    std::vector<int> elapsed;
    for (std::size_t i = 2; i < 8; ++i) {
        elapsed.push_back(progress[i]["elapsed_seconds"]);
        EXPECT_EQ(progress[i]["progress"], 40);
    }
    // Ticks fall at 500, 1000, 1500, 2000, 2500 and 3000 ms; whole seconds are cut, not rounded,
    // so 500 ms gives 0 and 2500 ms gives 2.
    EXPECT_EQ(elapsed, (std::vector<int>{0, 1, 1, 2, 2, 3}));
    // Index 7 is the sixth tick, at 3000 ms. The raw string needs the delimiter j because the
    // message contains a closing parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(events->events_named("recording-shutdown-progress")[7].payload,
              R"j({"detailed":true,"elapsed_seconds":3,"message":"Processing transcripts... (3s elapsed)","progress":40,"stage":"processing_transcripts"})j");
    EXPECT_EQ(progress[8]["stage"], "unloading_model");
}

TEST_F(StopSequence, ATaskPastTheLimitIsLeftWithOneWarningAndTheTickerStops) {
    runtime::ManualClock clock;
    services.clock = &clock;
    shared::IS_RECORDING = true;
    install_transcription_task();
    log::Capture logs;
    auto stop = std::async(std::launch::async, [&] { return shutdown_recording(app, {}, services); });
    ASSERT_TRUE(events->wait_for("recording-shutdown-progress", 5s, 2));
    clock.advance(20s);
    ASSERT_TRUE(stop.get().has_value());
    // The task is released after the stop has returned. Its late work must then find itself given
    // up, and late_outcome also keeps the test from ending before that thread has reported.
    finish.set_value();
    EXPECT_EQ(late_outcome(), 1) << "lines made after the limit must not reach the next recording";

    int warnings = 0;
    for (const auto& m : logs.messages()) warnings += m.starts_with("⏱️ 转写管线收尾超过 20s 仍未完成");
    EXPECT_EQ(warnings, 1);
    const auto progress = progress_events();
    bool after_unloading = false;
    for (const auto& p : progress) {
        if (p["stage"] == "unloading_model") after_unloading = true;
        if (after_unloading) {
            EXPECT_FALSE(p.contains("detailed")) << p.dump();
        }
    }
    // The ticker's thread is gone, so no tick can follow, and none came after the last stage.
    EXPECT_TRUE(test::wait_no_thread_named("stop-progress")) << "the ticker outlived the stop";
    // Reads the events afresh instead of using `progress`: a tick sent between that copy and the
    // end of the ticker's thread would show up here as the last event.
    ASSERT_FALSE(progress_events().empty());
    EXPECT_EQ(progress_events().back()["stage"], "complete");
    EXPECT_EQ(events->count("recording-stopped"), 1u);
}

TEST_F(StopSequence, TheTranslationSwitchAndEngineDecideDrainAndBackfill) {
    struct Case {
        bool on;
        const char* engine;
        bool drained;
        bool backfilled;
    };
    // Switched off, even the remote engine gets neither step. Switched on, both engines get the
    // drain checks, while the checks for missing translations run for remote but not for opus.
    const Case cases[] = {
        {false, "remote", false, false},
        {true, "opus", true, false},
        {true, "remote", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.on ? "on " : "off ") + c.engine);
        translation_on = c.on;
        engine = c.engine;
        // The counters belong to the fixture, so they would carry over into the next case.
        // IS_RECORDING must be set again too, since the previous stop cleared it and an idle stop
        // ends early.
        drain_checks = 0;
        missing_checks = 0;
        shared::IS_RECORDING = true;
        ASSERT_TRUE(shutdown_recording(app, {}, services).has_value());
        EXPECT_EQ(drain_checks > 0, c.drained);
        EXPECT_EQ(missing_checks > 0, c.backfilled);
    }
}

TEST_F(StopSequence, ASecondStopWhileOneRunsReturnsAtOnce) {
    shared::IS_RECORDING = true;
    install_transcription_task();
    auto first = std::async(std::launch::async, [&] { return stop_recording(app, {}, services); });
    // The second progress event shows that the first stop has come to the transcription wait,
    // where `finish` holds it. The overlap of the two calls is thus certain, not a matter of
    // timing.
    ASSERT_TRUE(events->wait_for("recording-shutdown-progress", 5s, 2));

    log::Capture logs;
    EXPECT_TRUE(stop_recording(app, {}, services).has_value());
    EXPECT_TRUE(logs.contains(DUPLICATE_STOP_MESSAGE));
    // The refused call must leave the guard alone: it belongs to the first stop, and clearing it
    // here would let a third call start a parallel sequence.
    EXPECT_TRUE(shared::stop_in_progress);
    finish.set_value();
    ASSERT_TRUE(first.get().has_value());
    EXPECT_FALSE(shared::stop_in_progress);
    EXPECT_EQ(events->count("recording-stopped"), 1u);

    // A later request runs a whole sequence again, which finds nothing recording: no stage,
    // no second "stopped", no tray change.
    const auto seen = events->events().size();
    const int tray_seen = tray_updates;
    EXPECT_TRUE(stop_recording(app, {}, services).has_value());
    EXPECT_EQ(events->events().size(), seen);
    EXPECT_EQ(tray_updates, tray_seen);
}

TEST_F(StopSequence, TheGuardIsClearedWhenTheStopFails) {
    shared::IS_RECORDING = true;
    // The exception is thrown inside the sequence, after the guard was set. It has to pass through
    // to the caller and still clear the guard, or later requests would be turned away as
    // duplicates.
    services.update_tray_menu = [](dispatch::AppHandle&) { throw std::runtime_error("tray gone"); };
    EXPECT_THROW((void)stop_recording(app, {}, services), std::runtime_error);
    EXPECT_FALSE(shared::stop_in_progress);
}

TEST_F(StopSequence, AStoppedRecordingIsSavedAndWrittenToTheHistory) {
    open_database();
    auto& manager = start_manager("Weekly");
    // Read before the stop: `manager` refers to the object in the slot, and the stop takes it out,
    // so the reference must not be used afterwards.
    const auto folder = manager.meeting_folder().value().string();
    manager.recording_saver().add_segment({.id = "seg_1", .text = "hello", .audio_start_time = 0.5,
                                           .audio_end_time = 2.25, .sequence_id = 1});
    // No id is given, so the row's id is built from the recording's id and the sequence number
    // (checked below as seg_2). The end time 12.3456 s is 12345.6 ms, which the history rounds to
    // 12346.
    manager.recording_saver().add_segment({.id = "", .text = "world", .audio_start_time = 2.5,
                                           .audio_end_time = 12.3456, .sequence_id = 2});

    log::Capture logs;
    ASSERT_TRUE(shutdown_recording(app, {}, services).has_value());
    auto stopped = events->events_named("recording-stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].json()["folder_path"], folder);
    EXPECT_EQ(stopped[0].json()["meeting_name"], "Weekly");
    EXPECT_FALSE(shared::IS_RECORDING);
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        EXPECT_FALSE(RECORDING_MANAGER.manager);
    }

    auto row = database::RecordingRepository::find_by_folder_path(db_state->db.pool(), folder);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->title, "Weekly");
    EXPECT_EQ((*row)->source, "realtime");
    EXPECT_EQ((*row)->status, "completed");
    EXPECT_EQ((*row)->duration_ms, 12346);
    auto segments = database::TranscriptSegmentRepository::list_for_recording(db_state->db.pool(), (*row)->id);
    ASSERT_TRUE(segments.has_value());
    ASSERT_EQ(segments->size(), 2u);
    EXPECT_EQ((*segments)[1].id, (*row)->id + "::seg_2");
    EXPECT_EQ((*segments)[1].start_ms, 2500);
    EXPECT_TRUE(logs.contains("segments=2"));
}

// The service's answer to the end of the audio comes while the stop waits for the
// transcription task, after the manager has left its slot: it replaces the partial it
// finishes in transcripts.json and in the history row like any earlier line.
TEST_F(StopSequence, LinesThatArriveWhileTheStopWaitsAreSavedTrimmed) {
    open_database();
    auto& manager = start_manager("Weekly");
    const auto folder = manager.meeting_folder().value();
    // Lines travel as events here: `update` emits on the bus and this listener hands them to the
    // recording, where the test before called add_segment directly.
    register_transcript_listener(app);
    auto update = [this](std::uint64_t seq, const std::string& text, bool partial) {
        shared::TranscriptUpdate u{.text = text, .timestamp = "10:00:00", .source = "Audio", .sequence_id = seq,
                                   .is_partial = partial, .confidence = 0.9f, .paragraph_id = 1};
        nlohmann::ordered_json j;
        shared::to_json(j, u);
        bus.emit("transcript-update", j);
    };
    update(1, "I think so.", false);
    update(2, " I agr", true);  // on screen when Stop is pressed
    auto done = finish.get_future().share();
    {
        std::lock_guard lock(TRANSCRIPTION_TASK.lock);
        TRANSCRIPTION_TASK.handle = transcription::spawn_task("test-asr", [done, update] {
            done.wait();
            update(2, "I agree.", false);
            update(3, " and more ", true);  // no final ever came for it
        });
    }
    auto stop = std::async(std::launch::async, [&] { return shutdown_recording(app, {}, services); });
    ASSERT_TRUE(events->wait_for("recording-shutdown-progress", 5s, 2));  // the wait has begun
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        EXPECT_FALSE(RECORDING_MANAGER.manager);
    }
    finish.set_value();
    ASSERT_TRUE(stop.get().has_value());
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        EXPECT_EQ(RECORDING_MANAGER.stopping, nullptr);
    }

    const std::vector<std::string> expected{"I think so.", "I agree.", "and more"};
    std::ifstream in(folder / "transcripts.json");
    const auto doc = nlohmann::json::parse(in);
    std::vector<std::string> saved;
    for (const auto& s : doc["segments"]) saved.push_back(s["text"]);
    EXPECT_EQ(saved, expected);

    auto row = database::RecordingRepository::find_by_folder_path(db_state->db.pool(), folder.string());
    ASSERT_TRUE(row.has_value() && row->has_value());
    auto rows = database::TranscriptSegmentRepository::list_for_recording(db_state->db.pool(), (*row)->id);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> stored;
    for (const auto& r : *rows) stored.push_back(r.text);
    EXPECT_EQ(stored, expected);
}

TEST_F(StopSequence, ARejectedHistoryRowStillEndsTheStop) {
    open_database();
    // The trigger makes SQLite abort each insert into `recordings`, so the database is open and
    // readable but the history row is refused.
    db.exec("CREATE TRIGGER no_rows BEFORE INSERT ON recordings BEGIN SELECT RAISE(ABORT, 'rejected by test'); END");
    start_manager("Weekly");
    log::Capture logs;
    ASSERT_TRUE(shutdown_recording(app, {}, services).has_value());

    int lines = 0;
    for (const auto& l : logs.lines())
        if (l.message.starts_with("停止录音写历史库失败（create_recording）: ")) {
            ++lines;
            EXPECT_EQ(l.level, log::Level::Error);
        }
    EXPECT_EQ(lines, 1);
    const auto progress = progress_events();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["stage"], "complete");
    EXPECT_EQ(events->count("recording-stopped"), 1u);
}

// Capture ended by the error rule: the stop runs by itself and saves what was captured.
TEST_F(StopSequence, AnErrorStoppedCaptureIsStoppedAndSavedInTheBackground) {
    open_database();
    auto& manager = start_manager("Weekly");
    manager.state()->set_error_callback(recording_error_callback(app, manager.state()));
    manager.recording_saver().add_segment({.id = "seg_1", .text = "kept", .audio_end_time = 1.0, .sequence_id = 1});
    const auto folder = manager.meeting_folder().value().string();
    std::atomic<int> stops{0};
    // The stop is started through this hook with the fixture's services. The hook captures
    // `stops`, a local, so it has to be reset before the test returns.
    set_background_stop([this, &stops](dispatch::AppHandle& a) {
        ++stops;
        (void)stop_recording(a, {}, services);
    });

    manager.state()->report_error(shared::AudioErrorKind::PermissionDenied);
    auto stopped = events->wait_for("recording-stopped", 20s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(nlohmann::json::parse(*stopped)["folder_path"], folder);
    EXPECT_GE(events->count("recording-error"), 1u);
    // recording-stopped is sent from inside the sequence, before the guard is cleared. Waiting up
    // to 1 s for the guard lets the rest of the stop finish, so the checks below see its end
    // state.
    for (int i = 0; i < 100 && shared::stop_in_progress; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(shared::IS_RECORDING);
    auto row = database::RecordingRepository::find_by_folder_path(db_state->db.pool(), folder);
    ASSERT_TRUE(row.has_value() && row->has_value());
    set_background_stop(nullptr);
}

}  // namespace
}  // namespace ql::recording
