// A recording started through the `start_recording` command on a private PulseAudio daemon,
// with the real pipeline and saver and the fake recognition runtime behind the real loader.
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/close_handler.h"
#include "app/commands/stop_recording_command.h"
#include "dispatch/dispatcher.h"
#include "app/commands/recording_flags.h"
#include "dispatch/injected_types.h"
#include "app/register_all.h"
#include "audio_processing/level_monitor.h"
#include "database/manager.h"
#include "database/repositories/recording.h"
#include "dispatch/call_helper.h"
#include "fake_sherpa_control.h"
#include "platform/credentials/credential_vault.h"
#include "recording/default_device_follower.h"
#include "shared/recording_flags.h"
#include "recording/start_callbacks.h"
#include "recording/start_flows.h"
#include "runtime/store_registry.h"
#include "support/event_capture.h"
#include "support/pulse_fixture.h"
#include "support/small_disk.h"
#include "dispatcher_on_daemon.h"
#include "marker_sources.h"
#include "transcription/engine_slots.h"
#include "model_download/models_directory.h"
#include "persistence/ffmpeg/audio_duration.h"
#include "audio_files/audio_decoder.h"
#include "common/time_format.h"
#include "dispatch/startup_slots.h"
#include "history/export_formats.h"
#include "notifications/settings.h"
#include "shared/interface_language.h"
#include "support/notification_server.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class RecordingEndToEnd : public DispatcherOnDaemon {
protected:
    void SetUp() override { set_up_dispatcher("the meeting has started"); }

    void TearDown() override {
        // The follower polls the default devices through this fixture's app handle every second.
        stop_default_device_follower();
        std::unique_ptr<RecordingManager> manager;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            manager = std::move(RECORDING_MANAGER.manager);
        }
        if (manager) manager->stop_streams_with_flush();
        manager.reset();
        {
            std::lock_guard lock(TRANSCRIPTION_TASK.lock);
            EXPECT_TRUE(TRANSCRIPTION_TASK.handle.wait_for(20s));
            TRANSCRIPTION_TASK.handle = {};
        }
        {
            std::lock_guard lock(TRANSCRIPT_LISTENER.lock);
            if (TRANSCRIPT_LISTENER.id) bus_.unlisten(*TRANSCRIPT_LISTENER.id);
            TRANSCRIPT_LISTENER.id.reset();
        }
        shared::IS_RECORDING = false;
        tear_down_dispatcher();
    }
};

TEST_F(RecordingEndToEnd, DefaultDevicesRecordAndSpeechIsTranscribed) {
    auto speech = pulse_->make_speech("Good morning everyone, the weekly meeting starts now.");
    ASSERT_FALSE(speech.empty());

    auto out = test::call(*dispatcher_, "start_recording",
                          json{{"micDeviceName", nullptr}, {"systemDeviceName", nullptr}, {"meetingName", nullptr}},
                          nullptr, 60s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    EXPECT_EQ(*out.ok, "null");
    ASSERT_TRUE(events_->wait_for("recording-started", 10s));
    EXPECT_TRUE(shared::IS_RECORDING);

    std::filesystem::path folder;
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        ASSERT_TRUE(RECORDING_MANAGER.manager);
        auto& manager = *RECORDING_MANAGER.manager;
        EXPECT_TRUE(manager.stream_manager().has_microphone_stream());
        EXPECT_TRUE(manager.stream_manager().has_system_stream());
        folder = manager.recording_saver().meeting_folder().value_or("");
        EXPECT_TRUE(manager.state()->mic_muted);  // the page unmutes after `recording-started`
        manager.state()->mic_muted = false;
    }
    std::ifstream metadata_file(folder / "metadata.json");
    ASSERT_TRUE(metadata_file) << folder;
    const auto metadata = json::parse(metadata_file);
    EXPECT_EQ(metadata["devices"], (json{{"microphone", "Microphone_Test"}, {"system_audio", "Speakers_Test"}}));

    auto levels = events_->wait_for("audio-levels", 10s);
    ASSERT_TRUE(levels);
    const auto entries = json::parse(*levels)["levels"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["device_name"], "Microphone_Test");
    EXPECT_EQ(entries[1]["device_name"], "Speakers_Test");

    auto player = pulse_->play(speech, "micfeed");
    auto update = events_->wait_for("transcript-update", 60s);
    ASSERT_TRUE(update) << "no transcript-update";
    EXPECT_EQ(json::parse(*update)["text"].get<std::string>().find("the meeting has started"), 0u) << *update;
}

// A microphone that hands over its audio in 2 s bursts (PulseAudio's sine source at 48 kHz)
// beside the monitor of a 44.1 kHz output: the saved audio lasts as long as the recording and
// holds the tone all through, instead of tone and the loopback's silence in turns.
TEST_F(RecordingEndToEnd, ABurstyMicrophoneIsMixedWithTheSystemAudioInTime) {
    ASSERT_EQ(pulse_->pactl({"load-module", "module-sine-source", "source_name=Bursty_Mic", "rate=48000",
                             "frequency=440"}),
              0);
    ASSERT_EQ(pulse_->pactl({"load-module", "module-null-sink", "sink_name=Out_44k", "rate=44100", "format=s16le"}), 0);
    ASSERT_EQ(pulse_->pactl({"set-default-source", "Bursty_Mic"}), 0);
    ASSERT_EQ(pulse_->pactl({"set-default-sink", "Out_44k"}), 0);

    auto out = test::call(*dispatcher_, "start_recording",
                          json{{"micDeviceName", nullptr}, {"systemDeviceName", nullptr}, {"meetingName", "Bursts"}},
                          nullptr, 60s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    ASSERT_TRUE(events_->wait_for("recording-started", 10s));
    std::filesystem::path folder;
    std::shared_ptr<RecordingState> state;
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        ASSERT_TRUE(RECORDING_MANAGER.manager);
        folder = RECORDING_MANAGER.manager->meeting_folder().value_or("");
        state = RECORDING_MANAGER.manager->state();
        state->mic_muted = false;
    }
    // Several bursts of the microphone: the recording's own clock says when.
    while (state->get_recording_duration().value_or(0.0) < 9.0) std::this_thread::sleep_for(50ms);

    auto stop = test::call(*dispatcher_, "stop_recording", json{{"args", {{"save_path", ""}}}}, nullptr, 120s);
    ASSERT_TRUE(stop.ok) << stop.error.value_or("(no reply)");
    ASSERT_TRUE(events_->wait_for("recording-stopped", 60s));
    std::ifstream metadata_file(folder / "metadata.json");
    ASSERT_TRUE(metadata_file) << folder;
    const double recorded = json::parse(metadata_file).value("duration_seconds", 0.0);
    ASSERT_GE(recorded, 9.0);

    auto audio = audio_files::decode_audio_file((folder / "audio.mp4").string());
    ASSERT_TRUE(audio) << audio.error().message;
    ASSERT_EQ(audio->channels, 1);
    // The first burst and the last one may still be on their way when capture starts and
    // stops; appended sides would make the file about three quarters longer.
    EXPECT_LE(audio->duration_seconds, recorded + 1.0);
    EXPECT_GE(audio->duration_seconds, recorded - 3.0);

    // In 100 ms blocks from the end of the first burst's way in to the last one's.
    const std::size_t block = audio->sample_rate / 10;
    std::size_t quiet = 0, blocks = 0;
    for (std::size_t at = 3 * audio->sample_rate; at + block + 3 * audio->sample_rate <= audio->samples.size();
         at += block) {
        double squares = 0.0;
        for (std::size_t i = at; i < at + block; ++i) squares += double(audio->samples[i]) * audio->samples[i];
        quiet += std::sqrt(squares / double(block)) < 0.01;
        ++blocks;
    }
    ASSERT_GT(blocks, 20u);
    EXPECT_EQ(quiet, 0u) << "of " << blocks << " blocks of 100 ms";
}

// A bursty microphone (one-second bursts, handed over once captured) beside the computer's
// audio, each sounding markers at times the test knows: in the saved file both sides' markers
// lie where they were captured, within 50 ms of each other.
class SourcesInStep : public RecordingEndToEnd {
protected:
    void SetUp() override {
        RecordingEndToEnd::SetUp();
        std::signal(SIGPIPE, SIG_IGN);  // a FIFO whose source was unloaded
    }

    // The only microphone: when it goes, the recording waits for one.
    void load_microphone(const std::string& fifo_name) {
        if (pulse_->pactl({"list", "short", "modules"}, &modules_) == 0 &&
            modules_.find("module-remap-source") != std::string::npos) {
            ASSERT_EQ(pulse_->pactl({"unload-module", "module-remap-source"}), 0);
        }
        fifo_ = pulse_->dir() / fifo_name;
        ASSERT_EQ(pulse_->pactl({"load-module", "module-pipe-source", "source_name=Bursty_Mic",
                                 "file=" + fifo_.string(), "format=s16le", "rate=48000", "channels=1"}),
                  0);
        ASSERT_EQ(pulse_->pactl({"set-default-source", "Bursty_Mic"}), 0);
    }

    void start() {
        auto out = test::call(*dispatcher_, "start_recording",
                              json{{"micDeviceName", nullptr}, {"systemDeviceName", nullptr}, {"meetingName", "Step"}},
                              nullptr, 60s);
        ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
        ASSERT_TRUE(events_->wait_for("recording-started", 10s));
        std::lock_guard lock(RECORDING_MANAGER.lock);
        ASSERT_TRUE(RECORDING_MANAGER.manager);
        folder_ = RECORDING_MANAGER.manager->meeting_folder().value_or("");
        state_ = RECORDING_MANAGER.manager->state();
        state_->mic_muted = false;
    }

    // Bursts end on whole seconds, so the microphone's markers sound half-way between the
    // computer's.
    double first_whole_second() const { return std::max(1.0, std::ceil(clock()())); }

    markers::RecordingClock clock() const {
        return [state = state_] { return state->get_active_recording_duration().value_or(0.0); };
    }

    // Stops, then checks the file's length and start, and that every microphone marker lies
    // where the computer's audio puts the time it was captured.
    void stop_and_check(const std::vector<double>& mic, const std::vector<double>& system) {
        auto stop = test::call(*dispatcher_, "stop_recording", json{{"args", {{"save_path", ""}}}}, nullptr, 120s);
        ASSERT_TRUE(stop.ok) << stop.error.value_or("(no reply)");
        ASSERT_TRUE(events_->wait_for("recording-stopped", 60s));
        std::ifstream metadata_file(folder_ / "metadata.json");
        ASSERT_TRUE(metadata_file) << folder_;
        const double recorded = json::parse(metadata_file).value("duration_seconds", 0.0);
        auto audio = audio_files::decode_audio_file((folder_ / "audio.mp4").string());
        ASSERT_TRUE(audio) << audio.error().message;
        EXPECT_NEAR(audio->duration_seconds, recorded, 0.2);

        // The microphone's first burst holds the recording's first second: no leading zeros.
        double squares = 0.0;
        const std::size_t lead = audio->sample_rate / 5;
        ASSERT_GT(audio->samples.size(), lead);
        for (std::size_t i = 0; i < lead; ++i) squares += double(audio->samples[i]) * audio->samples[i];
        EXPECT_GT(std::sqrt(squares / double(lead)), 0.02) << "silence at the start that was not captured";

        // Where the file puts each marker, less where it was sounded: the same for both sides.
        const int rate = audio->sample_rate;
        auto offsets = [&](const std::vector<double>& times) {
            std::vector<double> found;
            for (double t : times) {
                const double at = markers::marker_onset(audio->samples, rate, t - 0.2, t + 0.2);
                found.push_back(at < 0.0 ? 1e9 : at - t);
            }
            return found;
        };
        // The loopback's stream may take a second or two to deliver its first block, and the
        // last marker may sound after the stop.
        std::vector<double> steady;
        for (double t : system)
            if (t >= 2.5 && t <= recorded - 0.5) steady.push_back(t);
        const auto mic_offsets = offsets(mic);
        const auto system_offsets = offsets(steady);
        ASSERT_GE(system_offsets.size(), 3u);
        const double reference = system_offsets[system_offsets.size() / 2];
        for (double o : system_offsets) EXPECT_NEAR(o, reference, 0.03) << "the computer's audio is not steady";
        for (std::size_t i = 0; i < mic_offsets.size(); ++i)
            EXPECT_NEAR(mic_offsets[i], reference, 0.05) << "microphone marker " << i << " sounded at " << mic[i];
    }

    std::string modules_;
    std::filesystem::path fifo_;
    std::filesystem::path folder_;
    std::shared_ptr<RecordingState> state_;
};

TEST_F(SourcesInStep, ABurstyMicrophoneLandsBesideTheComputersAudio) {
    load_microphone("mic.fifo");
    start();
    markers::SystemMarkers system("Speakers_Test", clock());
    const auto mic = markers::feed_bursty_microphone(fifo_, clock(), first_whole_second(), 8, {1, 3, 5, 7}, true);
    ASSERT_EQ(mic.size(), 4u);
    markers::wait_for_clock_at(clock(), 9.5);
    const auto played = system.played();
    ASSERT_FALSE(system.failed());
    stop_and_check(mic, played);
}

// The microphone goes away while the computer's audio goes on, and comes back: its audio after
// the return lands at the time it was captured, not where its absence was padded to.
TEST_F(SourcesInStep, AMicrophoneThatComesBackLandsWhereItsAudioWasCaptured) {
    load_microphone("mic.fifo");
    start();
    markers::SystemMarkers system("Speakers_Test", clock());
    auto mic = markers::feed_bursty_microphone(fifo_, clock(), first_whole_second(), 4, {1, 3}, true);
    ASSERT_EQ(mic.size(), 2u);
    ASSERT_EQ(pulse_->pactl({"unload-module", "module-pipe-source"}), 0);
    ASSERT_TRUE(events_->wait_for("waiting-for-audio-device", 15s));
    markers::wait_for_clock_at(clock(), clock()() + 2.0);  // the computer's audio alone
    load_microphone("mic-back.fifo");
    ASSERT_TRUE(events_->wait_for("default-device-changed", 15s));
    ASSERT_FALSE(state_->waiting_for_device);
    const auto back = markers::feed_bursty_microphone(fifo_, clock(), first_whole_second() + 1.0, 5, {1, 2, 4}, false);
    ASSERT_EQ(back.size(), 3u);
    mic.insert(mic.end(), back.begin(), back.end());
    markers::wait_for_clock_at(clock(), clock()() + 0.5);
    const auto played = system.played();
    ASSERT_FALSE(system.failed());
    stop_and_check(mic, played);
}

// Records speech, then stops through the page command or through the main window's close,
// and checks what the stop left: events, files, the history row and the flags.
class StopEndToEnd : public RecordingEndToEnd {
protected:
    std::string record_speech() {
        auto speech = pulse_->make_speech("Good morning everyone, the weekly meeting starts now.");
        EXPECT_FALSE(speech.empty());
        auto out = test::call(*dispatcher_, "start_recording",
                              json{{"micDeviceName", nullptr}, {"systemDeviceName", nullptr}, {"meetingName", "Weekly"}},
                              nullptr, 60s);
        EXPECT_TRUE(out.ok) << out.error.value_or("(no reply)");
        EXPECT_TRUE(events_->wait_for("recording-started", 10s));
        std::string folder;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            if (RECORDING_MANAGER.manager) {
                RECORDING_MANAGER.manager->state()->mic_muted = false;
                folder = RECORDING_MANAGER.manager->meeting_folder().value_or("").string();
            }
        }
        auto player = pulse_->play(speech, "micfeed");
        EXPECT_TRUE(events_->wait_for("transcript-update", 60s)) << "no transcript-update";
        return folder;
    }

    void expect_stopped_and_saved(const std::string& folder) {
        auto stopped = events_->wait_for("recording-stopped", 60s);
        ASSERT_TRUE(stopped);
        const auto payload = json::parse(*stopped);
        EXPECT_EQ(payload["folder_path"], folder);
        EXPECT_EQ(payload["meeting_name"], "Weekly");
        std::vector<std::string> stages;
        for (const auto& e : events_->events_named("recording-shutdown-progress")) {
            const auto p = json::parse(e.payload);
            if (!p.contains("detailed")) stages.push_back(p["stage"]);
        }
        EXPECT_EQ(stages, (std::vector<std::string>{"stopping_audio", "processing_transcripts", "unloading_model",
                                                    "finalizing", "complete"}));
        EXPECT_FALSE(shared::IS_RECORDING);
        EXPECT_FALSE(app::app_recording_flag);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "transcripts.json"));

        auto row = database::RecordingRepository::find_by_folder_path(state_->db.pool(), folder);
        ASSERT_TRUE(row.has_value() && row->has_value());
        EXPECT_EQ((*row)->title, "Weekly");
        EXPECT_EQ((*row)->source, "realtime");
        EXPECT_EQ((*row)->status, "completed");
        auto segments = database::TranscriptSegmentRepository::list_for_recording(state_->db.pool(), (*row)->id);
        ASSERT_TRUE(segments.has_value());
        ASSERT_FALSE(segments->empty());
        EXPECT_EQ((*segments)[0].text.find("the meeting has started"), 0u) << (*segments)[0].text;
    }
};

TEST_F(StopEndToEnd, TheStopCommandSavesTheRecordingAndItsHistory) {
    const auto folder = record_speech();
    ASSERT_FALSE(folder.empty());
    auto out = test::call(*dispatcher_, "stop_recording", json{{"args", {{"save_path", ""}}}}, nullptr, 120s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    EXPECT_EQ(*out.ok, "null");
    expect_stopped_and_saved(folder);
}

TEST_F(StopEndToEnd, ClosingTheMainWindowStopsAndSavesTheSameWay) {
    const auto folder = record_speech();
    ASSERT_FALSE(folder.empty());
    std::promise<int> exit_code;
    app::CloseServices close{
        .request_exit = [&exit_code](int code) { exit_code.set_value(code); },
        .exiting = [] { return false; },
        .spawn = [](std::function<void()> job) { job(); },
        .stop_recording_body = [this] { (void)app::stop_recording_body(app_, ""); },
    };
    auto done = std::async(std::launch::async, [&close] { app::close_during_recording(close); });
    auto code = exit_code.get_future();
    ASSERT_EQ(code.wait_for(90s), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
    done.get();
    expect_stopped_and_saved(folder);
}

// The recordings folder on a disk that is nearly full: the stop cannot write the audio there,
// saves it in the data folder instead, says where, and the history row is not "completed".
TEST_F(StopEndToEnd, AStopOnAFullDiskSavesTheAudioElsewhereAndTheRowIsNotCompleted) {
    const std::filesystem::path home = std::getenv("HOME");
    std::string why;
    auto disk = test::SmallDisk::mount(home / "recordings", 1 << 20, &why);
    if (!disk) GTEST_SKIP() << why;
    disk->fill_leaving(48 << 10);  // the folder and its text files, not the audio
    const auto folder = record_speech();
    ASSERT_FALSE(folder.empty());
    auto out = test::call(*dispatcher_, "stop_recording", json{{"args", {{"save_path", ""}}}}, nullptr, 120s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    ASSERT_TRUE(events_->wait_for("recording-stopped", 60s));

    auto warning = events_->wait_for("recording-storage-warning", 1s);
    ASSERT_TRUE(warning) << "the stop did not say the audio was not saved";
    const auto payload = json::parse(*warning);
    EXPECT_EQ(payload["phase"], "stop");
    EXPECT_EQ(payload["folder"], folder);
    EXPECT_LE(payload["free_bytes"].get<std::uint64_t>(), 64u << 10);
    ASSERT_TRUE(payload["fallback_file"].is_string()) << *warning;
    const std::filesystem::path saved = payload["fallback_file"].get<std::string>();
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    EXPECT_EQ(saved, data / "com.quorumlane.app/unsaved-recordings" / std::filesystem::path(folder).filename() / "audio.mp4");
    auto seconds = persistence::get_audio_duration(saved.string());
    ASSERT_TRUE(seconds) << seconds.error().message;
    EXPECT_GT(*seconds, 1.0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "audio.mp4"));
    EXPECT_EQ(events_->count("recording-error"), 0u) << "one notice, in the page's language";

    auto row = database::RecordingRepository::find_by_folder_path(state_->db.pool(), folder);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->status, "failed");
}

// A recording paused for a while: the toasts say so in the page's language, and the history
// row and its Markdown export are dated from the start, not from the stop (nor the stop less
// the recorded length, which the pause would shift).
TEST_F(StopEndToEnd, APausedRecordingIsToldAndDatedFromItsStart) {
    auto& toasts = test::NotificationServer::instance();
    toasts.reset();
    // The settings as the program's start leaves them (consent and permission recorded), with
    // the pause and resume switches on as by default.
    notifications::NotificationSettings settings;
    settings.consent_given = settings.system_permission_granted = true;
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(config / "quorumlane");
    std::ofstream(config / "quorumlane" / "notifications.json") << notifications::to_file_text(settings);
    app_.state().manage(std::make_shared<dispatch::NotificationSlot>());
    ASSERT_TRUE(shared::set_interface_language("ja"));

    const auto folder = record_speech();
    ASSERT_FALSE(folder.empty());
    std::shared_ptr<RecordingState> state;
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        ASSERT_TRUE(RECORDING_MANAGER.manager);
        state = RECORDING_MANAGER.manager->state();
    }
    auto paused = test::call(*dispatcher_, "pause_recording", json::object(), nullptr, 30s);
    ASSERT_TRUE(paused.ok) << paused.error.value_or("(no reply)");
    ASSERT_TRUE(toasts.wait_for_calls(1)) << "no toast for the pause";
    // The pause lasts while a second of the wall clock goes by.
    const auto paused_at = std::chrono::system_clock::now();
    while (std::chrono::system_clock::now() - paused_at < 1500ms) std::this_thread::sleep_for(50ms);
    auto resumed = test::call(*dispatcher_, "resume_recording", json::object(), nullptr, 30s);
    ASSERT_TRUE(resumed.ok) << resumed.error.value_or("(no reply)");
    ASSERT_TRUE(toasts.wait_for_calls(2)) << "no toast for the resume";
    const auto calls = toasts.calls();
    EXPECT_EQ(calls[0].summary, "Quorumlane");
    EXPECT_EQ(calls[0].body, "録音を一時停止しました");
    EXPECT_EQ(calls[1].body, "録音を再開しました");
    shared::set_interface_language("en");

    auto out = test::call(*dispatcher_, "stop_recording", json{{"args", {{"save_path", ""}}}}, nullptr, 120s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    expect_stopped_and_saved(folder);
    std::ifstream metadata_file(std::filesystem::path(folder) / "metadata.json");
    const auto started = database::parse_date_time_utc(json::parse(metadata_file).value("created_at", ""));
    ASSERT_TRUE(started);
    auto row = database::RecordingRepository::find_by_folder_path(state_->db.pool(), folder);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ(database::format_date_time_utc((*row)->created_at), database::format_date_time_utc(*started));
    const std::string markdown = history::export_markdown(**row, {}, "en");
    EXPECT_NE(markdown.find("- Created: " + time::format_utc(*started, "%Y-%m-%d %H:%M:%S") + "\n"), std::string::npos)
        << markdown;
}

// Stopped as soon as the microphone's first sound has been captured: that audio is saved.
TEST_F(StopEndToEnd, ARecordingStoppedRightAfterItsFirstSoundKeepsItsAudio) {
    auto speech = pulse_->make_speech("Good morning everyone.");
    ASSERT_FALSE(speech.empty());
    auto out = test::call(*dispatcher_, "start_recording",
                          json{{"micDeviceName", nullptr}, {"systemDeviceName", nullptr}, {"meetingName", "Weekly"}},
                          nullptr, 60s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    ASSERT_TRUE(events_->wait_for("recording-started", 10s));
    std::filesystem::path folder;
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        ASSERT_TRUE(RECORDING_MANAGER.manager);
        folder = RECORDING_MANAGER.manager->meeting_folder().value_or("");
        RECORDING_MANAGER.manager->state()->mic_muted = false;
    }
    auto player = pulse_->play(speech, "micfeed");
    // The meters read the captured blocks: a microphone peak means sound has been captured.
    for (std::size_t n = 1;; ++n) {
        auto levels = events_->wait_for("audio-levels", 30s, n);
        ASSERT_TRUE(levels) << "no sound reached the recording";
        if (json::parse(*levels)["levels"][0].value("peak_level", 0.0) > 0.01) break;
    }
    auto stop = test::call(*dispatcher_, "stop_recording", json{{"args", {{"save_path", ""}}}}, nullptr, 120s);
    ASSERT_TRUE(stop.ok) << stop.error.value_or("(no reply)");
    ASSERT_TRUE(events_->wait_for("recording-stopped", 60s));
    EXPECT_EQ(events_->count("recording-error"), 0u) << events_->events_named("recording-error").front().payload;
    const auto audio = folder / "audio.mp4";
    ASSERT_TRUE(std::filesystem::exists(audio)) << folder;
    auto seconds = persistence::get_audio_duration(audio.string());
    ASSERT_TRUE(seconds) << seconds.error().message;
    EXPECT_GT(*seconds, 0.0);
}

}  // namespace
}  // namespace ql::recording
