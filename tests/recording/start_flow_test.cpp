// The two start flows and the three start commands on a scripted audio host, with the
// recognition side replaced by recorders.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "app/commands/recording_start_commands.h"
#include "dispatch/app_handle.h"
#include "app/commands/recording_flags.h"
#include "common/log.h"
#include "shared/recording_flags.h"
#include "recording/start_callbacks.h"
#include "recording/start_flows.h"
#include "recording/stop_entry.h"
#include "runtime/job_registry.h"
#include "runtime/store_registry.h"
#include "shared/transcript_update.h"
#include "support/event_capture.h"
#include "support/fake_audio_host.h"
#include "support/temp_home.h"
#include "transcription/transcription_worker.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using audio::AudioDevice;
using audio::AudioDeviceType;
using platform::audio::SampleFormat;
using test::FakeAudioHost;

// The process's logger, which can hold the first thread that logs a line beginning with a
// given text until the test releases it: a start is stopped at an exact step while another
// start runs.
class HoldingLogger : public log::Logger {
public:
    bool enabled(log::Level) const override { return true; }
    void flush() override {}
    void log(const log::Record& r) override {
        std::unique_lock lock(m_);
        if (prefix_.empty() || !r.message.starts_with(prefix_)) return;
        prefix_.clear();
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
    }
    void hold_at(std::string prefix) {
        std::lock_guard lock(m_);
        prefix_ = std::move(prefix);
    }
    bool wait_held(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(m_);
            held_ = false;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string prefix_;
    bool held_ = false;
};

// Installed once per process; none when another logger came first.
HoldingLogger* holding_logger() {
    static HoldingLogger* installed = [] {
        auto logger = std::make_unique<HoldingLogger>();
        HoldingLogger* p = logger.get();
        return log::set_logger(std::move(logger)) ? p : nullptr;
    }();
    return installed;
}

// The names of the threads of this process that belong to a recording (cut to 15 bytes, as
// the system keeps them).
std::vector<std::string> recording_threads() {
    static const std::set<std::string> names = {"rec-follower",    "audio-pipeline",  "pipeline-stats", "recording-saver",
                                                "transcript-json", "metadata-json-s", "device-monitor"};
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name) && names.contains(name)) found.push_back(name);
    }
    return found;
}

// Waits until no recording thread is left (a thread may be on its last steps); returns
// those still there after `limit`.
std::vector<std::string> recording_threads_left(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = recording_threads();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        left = recording_threads();
    }
    return left;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

class StartFlow : public ::testing::Test {
protected:
    StartFlow() {
        host->devices_list = {FakeAudioHost::speaker("Speakers", {2, 48000, SampleFormat::F32, {}})};
        host->default_render = "Speakers";
        bus.add_sink("main", events);
        app.state().manage(std::make_shared<runtime::StoreRegistry>(home.data_home()));
        services.select_transcription_engine = [this](dispatch::AppHandle&) -> Result<void> {
            ++engine_checks;
            return {};
        };
        services.spawn_transcription = [this](dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk> rx) {
            transcription_inputs.push_back(std::move(rx));
        };
        services.default_devices = DefaultDevices{
            .microphone = []() -> Result<AudioDevice> { return Error{ErrorKind::NotFound, "No default input device found"}; },
            .output = []() -> Result<AudioDevice> { return AudioDevice{"Speakers", AudioDeviceType::Output}; },
        };
        services.manager.host = host;
        services.manager.saver.bus = &bus;
        services.update_tray_menu = [this](dispatch::AppHandle&) { ++tray_updates; };
        services.start_level_monitoring = [this](dispatch::AppHandle&, std::vector<std::string> names) {
            level_names = std::move(names);
        };
    }
    ~StartFlow() override { end_recording(); }

    void end_recording() {
        // A started recording starts the default-device follower; it holds this fixture's
        // `app` and must end with it, not run on into later tests or the process exit.
        stop_default_device_follower();
        std::unique_ptr<RecordingManager> manager;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            manager = std::move(RECORDING_MANAGER.manager);
        }
        if (manager) manager->stop_streams_with_flush();
        std::lock_guard lock(TRANSCRIPT_LISTENER.lock);
        if (TRANSCRIPT_LISTENER.id) bus.unlisten(*TRANSCRIPT_LISTENER.id);
        TRANSCRIPT_LISTENER.id.reset();
        shared::IS_RECORDING = false;
        app::app_recording_flag = false;
    }

    std::optional<nlohmann::ordered_json> started() {
        auto text = events->wait_for("recording-started", 1s);
        if (!text) return std::nullopt;
        return nlohmann::ordered_json::parse(*text);
    }

    test::TempHome home;
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    runtime::EventBus bus;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    dispatch::AppHandle app{bus};
    StartServices services;
    int engine_checks = 0;
    int tray_updates = 0;
    std::vector<runtime::Receiver<audio::AudioChunk>> transcription_inputs;
    std::vector<std::string> level_names;
};

TEST_F(StartFlow, DefaultFlowStartsWithWhatItFinds) {
    transcription::SPEECH_DETECTED_EMITTED = true;
    ASSERT_TRUE(start_recording_with_default_devices(app, std::nullopt, services));
    auto payload = started();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->dump(), R"({"message":"Recording started successfully with parallel processing",)"
                               R"("devices":["Default Microphone","Default System Audio"],"workers":3})");
    EXPECT_TRUE(shared::IS_RECORDING);
    EXPECT_FALSE(transcription::SPEECH_DETECTED_EMITTED);
    EXPECT_EQ(transcription_inputs.size(), 1u);
    EXPECT_EQ(level_names, std::vector<std::string>{"Speakers"});
    EXPECT_EQ(tray_updates, 1);
    EXPECT_FALSE(app::app_recording_flag);

    std::lock_guard lock(RECORDING_MANAGER.lock);
    ASSERT_TRUE(RECORDING_MANAGER.manager);
    auto& manager = *RECORDING_MANAGER.manager;
    EXPECT_TRUE(manager.follow_mic());
    EXPECT_TRUE(manager.follow_system());
    const auto name = manager.recording_saver().metadata()->meeting_name.value_or("");
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Rec_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << name;
    const auto folder = manager.recording_saver().meeting_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parent_path(), home.home() / "recordings");
}

TEST_F(StartFlow, NamedFlowListsTheIdsAsPassed) {
    ASSERT_TRUE(start_recording_with_specific_devices(app, std::nullopt, "Speakers (output)", "", services));
    auto payload = started();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->dump(), R"({"message":"Recording started with custom devices and parallel processing",)"
                               R"j("devices":["Default Microphone","Speakers (output)"],"workers":3})j");
    EXPECT_EQ(level_names, std::vector<std::string>{"Speakers (output)"});
    std::lock_guard lock(RECORDING_MANAGER.lock);
    ASSERT_TRUE(RECORDING_MANAGER.manager);
    EXPECT_TRUE(RECORDING_MANAGER.manager->follow_mic());
    EXPECT_FALSE(RECORDING_MANAGER.manager->follow_system());
    EXPECT_EQ(RECORDING_MANAGER.manager->recording_saver().metadata()->meeting_name, "");  // empty stays empty
}

// A recording that finds no microphone it may use records the computer's audio alone and says
// so once; a recording with a microphone, or one whose caller names a microphone, says nothing.
TEST_F(StartFlow, ARecordingWithoutAMicrophoneSaysItCapturesSystemAudioOnly) {
    host->devices_list.push_back(FakeAudioHost::microphone("Mic", {1, 48000, SampleFormat::F32, {}}));
    const auto no_default_mic = services.default_devices.microphone;
    const auto default_mic = []() -> Result<AudioDevice> { return AudioDevice{"Mic", AudioDeviceType::Input}; };
    struct Case {
        const char* name;
        bool default_flow;
        bool mic_exists;
        std::optional<std::string> mic;
        bool told;
    };
    const Case cases[] = {
        {"default devices, none is a microphone", true, false, {}, true},
        {"default devices with a microphone", true, true, {}, false},
        {"a named output device, no microphone anywhere", false, false, {}, true},
        {"a named output device, the default microphone joins", false, true, {}, false},
        {"a named microphone", false, true, "Mic (input)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        services.default_devices.microphone = c.mic_exists ? default_mic : no_default_mic;
        auto r = c.default_flow ? start_recording_with_default_devices(app, "M", services)
                                : start_recording_with_specific_devices(app, c.mic, "Speakers (output)", "M", services);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_TRUE(started());
        EXPECT_EQ(events->count(SYSTEM_AUDIO_ONLY_EVENT), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(events->wait_for(SYSTEM_AUDIO_ONLY_EVENT, 1s).value_or(""), R"({"system_audio":"Speakers"})");
        }
        end_recording();
    }
}

// Each cause of a failed engine check keeps its own words on the page.
TEST_F(StartFlow, FailedModelCheckTellsThePagesAndCreatesNothing) {
    const std::string refused =
        "远程流式识别通道不可用：WebSocket 连接失败: 鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP 401 Unauthorized）";
    const struct {
        Error error;
        std::string user_message;
        const char* user_key;  // the key the page translates the words by
    } cases[] = {
        {{ErrorKind::NotFound, "Model sense-voice is not installed"},
         "Recording cannot start: Transcription model is still downloading. Please wait for the download to complete.",
         "natStartModelNotReady"},
        {{ErrorKind::Network, refused}, CREDENTIAL_REFUSED_START_MESSAGE, "natStartCredentialRefused"},
        {{ErrorKind::Network, "Cannot connect to remote ASR at http://x. Please check the server is running."},
         "Recording cannot start: Cannot connect to remote ASR at http://x. Please check the server is running.",
         "natStartCannot"},
        {{ErrorKind::InvalidInput, "Remote ASR endpoint not configured. Please set the remote ASR URL in Settings."},
         "Recording cannot start: Remote ASR endpoint not configured. Please set the remote ASR URL in Settings.",
         "natStartCannot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        events->clear();
        services.select_transcription_engine = [&](dispatch::AppHandle&) -> Result<void> { return c.error; };
        auto r = start_recording_with_default_devices(app, "M", services);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error.message);
        auto payload = events->wait_for("transcription-error", 1s);
        ASSERT_TRUE(payload);
        nlohmann::ordered_json wanted{{"error", c.error.message}, {"userMessage", c.user_message}};
        auto params = nlohmann::ordered_json::object();
        if (std::string_view(c.user_key) == "natStartCannot") params["error"] = c.error.message;
        wanted["userMessageKey"] = {{"key", c.user_key}, {"text", c.user_message}, {"params", params}};
        wanted["actionable"] = false;
        EXPECT_EQ(nlohmann::ordered_json::parse(*payload), wanted);
        EXPECT_FALSE(shared::IS_RECORDING);
        EXPECT_TRUE(host->streams.empty());
        EXPECT_EQ(events->count("recording-started"), 0u);
    }
}

TEST_F(StartFlow, FailuresBeforeAnyStreamLeaveNothingRunning) {
    struct Case {
        const char* name;
        bool default_flow;
        std::optional<std::string> mic, system;
        bool recording;
        std::string error;
    };
    const Case cases[] = {
        {"already recording", true, {}, {}, true, "Recording already in progress"},
        {"bad named microphone", false, " ", "Speakers", false, "Invalid microphone device ' ': Device name cannot be empty"},
        {"microphone that cannot open", false, "Nowhere (input)", {}, false,
         "Failed to start recording: "},  // the stream's own error follows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shared::IS_RECORDING = c.recording;
        auto r = c.default_flow ? start_recording_with_default_devices(app, "M", services)
                                : start_recording_with_specific_devices(app, c.mic, c.system, "M", services);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
        EXPECT_EQ(shared::IS_RECORDING, c.recording);
        shared::IS_RECORDING = false;
        std::lock_guard lock(RECORDING_MANAGER.lock);
        EXPECT_FALSE(RECORDING_MANAGER.manager);
    }
    EXPECT_EQ(events->count("recording-started"), 0u);
    for (const auto& s : host->streams) EXPECT_TRUE(s->dropped);

    // Neither device found by the first flow.
    services.default_devices.output = []() -> Result<AudioDevice> {
        return Error{ErrorKind::NotFound, "No default output device found"};
    };
    auto none = start_recording_with_default_devices(app, "M", services);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message,
              "No audio devices available: neither a microphone nor a system audio device was found");
}

TEST_F(StartFlow, TwoConcurrentStartsGiveOneRecording) {
    std::promise<void> second_done;
    auto wait_for_second = second_done.get_future().share();
    services.select_transcription_engine = [wait_for_second](dispatch::AppHandle&) -> Result<void> {
        wait_for_second.wait();  // the first start is inside its steps while the second runs
        return {};
    };
    auto first = std::async(std::launch::async, [&] { return start_recording_with_default_devices(app, "A", services); });
    while (!start_in_progress()) std::this_thread::yield();
    StartServices quick = services;
    quick.select_transcription_engine = [](dispatch::AppHandle&) -> Result<void> { return {}; };
    auto second = start_recording_with_default_devices(app, "B", quick);
    second_done.set_value();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "Recording already in progress");
    EXPECT_TRUE(first.get());
    EXPECT_EQ(events->count("recording-started"), 1u);
}

// A start held right after its IS_RECORDING check while a second start runs: the held start
// already owns the start guard, so the second is refused, and the held one, once it goes on,
// is the only recording. A flag read before the guard would let the second start run to its
// end unseen and the held one replace its running manager.
TEST_F(StartFlow, AStartPastItsRecordingCheckRefusesEveryOtherStart) {
    HoldingLogger* gate = holding_logger();
    ASSERT_NE(gate, nullptr) << "another logger was installed first";
    gate->hold_at("🔍 IS_RECORDING state check");
    auto held = std::async(std::launch::async, [&] { return start_recording_with_default_devices(app, "A", services); });
    ASSERT_TRUE(gate->wait_held(10s)) << "the start never reached its recording check";
    const auto second = start_recording_with_specific_devices(app, std::nullopt, "Speakers (output)", "B", services);
    gate->release();
    const auto first = held.get();

    EXPECT_TRUE(first.has_value()) << first.error().message;
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, ALREADY_RECORDING);
    EXPECT_EQ(events->count("recording-started"), 1u);
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        ASSERT_TRUE(RECORDING_MANAGER.manager);
        EXPECT_EQ(RECORDING_MANAGER.manager->recording_saver().metadata()->meeting_name.value_or(""), "A");
    }
    stop_default_device_follower();
}

// A stop that lands while a start spawns its recognition (a window close, the stop after an
// audio error) waits for that start and then stops what it brought up: the pages never hear
// `recording-started` after `recording-stopped`, and no recording, manager or transcript
// listener is left behind.
TEST_F(StartFlow, AStopInsideAStartWaitsForItAndLeavesNothing) {
    HoldingLogger* gate = holding_logger();
    ASSERT_NE(gate, nullptr) << "another logger was installed first";
    std::promise<void> spawning;
    std::promise<void> go_on;
    auto go_on_future = go_on.get_future().share();
    services.spawn_transcription = [&, go_on_future](dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk> rx) {
        transcription_inputs.push_back(std::move(rx));
        spawning.set_value();
        go_on_future.wait();
    };
    auto start = std::async(std::launch::async, [&] { return start_recording_with_default_devices(app, "A", services); });
    ASSERT_EQ(spawning.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(shared::IS_RECORDING);  // what the stop sees

    StopServices stop_services;
    stop_services.translation_enabled = [] { return false; };
    stop_services.translation_engine = [] { return std::string("remote"); };
    stop_services.wait_for_final_translations = [](std::chrono::milliseconds) { return true; };
    stop_services.segments_missing_final_translation = [](const SequencedTexts&) { return SequencedTexts{}; };
    stop_services.submit_final_translation = [](dispatch::AppHandle&, const std::string&, std::uint64_t) {};
    stop_services.update_tray_menu = [](dispatch::AppHandle&) {};
    stop_services.stop_level_monitoring = [] {};
    gate->hold_at("⏳ A start is in progress");
    auto stop = std::async(std::launch::async, [&] { return stop_recording(app, RecordingArgs{}, stop_services); });
    const bool waited = gate->wait_held(10s);
    gate->release();
    go_on.set_value();
    ASSERT_TRUE(start.get());
    ASSERT_TRUE(stop.get());
    EXPECT_TRUE(waited) << "the stop did not wait for the start";

    const auto names = events->names();
    const auto started_at = std::find(names.begin(), names.end(), "recording-started") - names.begin();
    const auto stopped_at = std::find(names.begin(), names.end(), "recording-stopped") - names.begin();
    ASSERT_LT(stopped_at, std::ssize(names));
    EXPECT_LT(started_at, stopped_at) << "recording-started came after recording-stopped";
    EXPECT_EQ(std::count(names.begin(), names.end(), "recording-started"), 1);
    EXPECT_FALSE(shared::IS_RECORDING);
    EXPECT_FALSE(shared::stop_in_progress);
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        EXPECT_FALSE(RECORDING_MANAGER.manager);
    }
    std::lock_guard lock(TRANSCRIPT_LISTENER.lock);
    EXPECT_FALSE(TRANSCRIPT_LISTENER.id.has_value());
}

// Starts that race from both flows, over and over: each round ends with one recording. Where
// the two meet differs from round to round; the test above holds the one narrow window open.
TEST_F(StartFlow, RacingStartsNeverReplaceARunningRecording) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        events->clear();
        std::latch go(2);
        auto by_default = std::async(std::launch::async, [&] {
            go.arrive_and_wait();
            return start_recording_with_default_devices(app, "A", services);
        });
        auto by_name = std::async(std::launch::async, [&] {
            go.arrive_and_wait();
            return start_recording_with_specific_devices(app, std::nullopt, "Speakers (output)", "B", services);
        });
        const auto first = by_default.get();
        const auto second = by_name.get();
        const bool a = first.has_value();
        ASSERT_NE(a, second.has_value());
        EXPECT_EQ((a ? second : first).error().message, ALREADY_RECORDING);
        EXPECT_EQ(events->count("recording-started"), 1u);
        std::unique_ptr<RecordingManager> manager;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            manager = std::move(RECORDING_MANAGER.manager);
        }
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->recording_saver().metadata()->meeting_name.value_or(""), a ? "A" : "B");
        stop_default_device_follower();
        manager->stop_streams_with_flush();
        std::lock_guard lock(TRANSCRIPT_LISTENER.lock);
        if (TRANSCRIPT_LISTENER.id) bus.unlisten(*TRANSCRIPT_LISTENER.id);
        TRANSCRIPT_LISTENER.id.reset();
        shared::IS_RECORDING = false;
    }
}

TEST_F(StartFlow, StreamingModeFollowsTheRecognitionChoice) {
    struct Case {
        const char* name;
        std::optional<TranscriptChoice> choice;
        bool remote_streaming;
        bool expected;
    };
    const Case cases[] = {
        {"local streaming model", TranscriptChoice{"sherpaonnx", "r-aro-480ms"}, false, true},
        {"remote model, streaming", TranscriptChoice{"sherpaonnx", "qwen3-asr-remote"}, true, true},
        {"remote model, HTTP", TranscriptChoice{"sherpaonnx", "qwen3-asr-remote"}, false, false},
        {"remote provider, streaming", TranscriptChoice{"remote-qwen3-asr", "sense-voice"}, true, true},
        {"five-letter model", TranscriptChoice{"r-aro", "r-aro"}, true, false},
        {"offline model", TranscriptChoice{"sherpaonnx", "sense-voice"}, true, false},
        {"unreadable configuration", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_streaming_mode(c.choice, [&] { return c.remote_streaming; }), c.expected);
    }
}

TEST_F(StartFlow, TranscriptUpdatesReachTheLiveRecording) {
    shared::TranscriptUpdate update;
    update.text = "hello";
    update.timestamp = "10:00:00";
    update.source = "Audio";
    update.sequence_id = 7;
    update.is_partial = true;
    ASSERT_TRUE(start_recording_with_default_devices(app, "M", services));
    bus.emit_text("transcript-update", "{\"not\":\"an update\"}");
    bus.emit_text("transcript-update", shared::encode_transcript_update(update));
    std::lock_guard lock(RECORDING_MANAGER.lock);
    const auto history = RECORDING_MANAGER.manager->get_transcript_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, "seg_7");
    EXPECT_EQ(history[0].text, "hello");
    EXPECT_EQ(history[0].display_time, "10:00:00");
}

TEST_F(StartFlow, StartCommandsChooseTheFlowAndOnlyStartRecordingSetsTheAppFlag) {
    {
        log::Capture logs;
        auto r = app::start_recording(std::nullopt, "Speakers", std::nullopt, app, services);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*started())["message"], "Recording started with custom devices and parallel processing");
        EXPECT_TRUE(app::app_recording_flag);
        EXPECT_EQ(tray_updates, 2);  // the flow's and the command's
        EXPECT_TRUE(logs.contains("Recording started successfully"));
    }
    {
        log::Capture logs;
        auto again = app::start_recording(std::nullopt, std::nullopt, "M", app, services);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "Recording already in progress");
        // Nothing of the commands or the flows is logged after the two entry lines (the
        // running recording's own threads may still log).
        const auto lines = logs.lines();
        auto entry = std::find_if(lines.begin(), lines.end(), [](const log::Capture::Line& l) {
            return l.message.starts_with("📋 Backend received parameters");
        });
        ASSERT_NE(entry, lines.end());
        for (auto it = std::next(entry); it != lines.end(); ++it) {
            EXPECT_NE(it->target, "app_lib") << it->message;
            EXPECT_NE(it->target, "app_lib::audio::recording_commands") << it->message;
        }
    }
    // The next starts pass as if the first recording had ended: its follower ends as at a stop.
    stop_default_device_follower();
    shared::IS_RECORDING = false;

    // A failed start gives the tray its menu back (a tray start left it on "Starting").
    const int tray_before = tray_updates;
    auto empty = app::start_recording("", std::nullopt, std::nullopt, app, services);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message,
              "Failed to start recording: Invalid microphone device '': Device name cannot be empty");
    EXPECT_EQ(tray_updates, tray_before + 1);
    auto refused = app::start_recording_with_devices_and_meeting(" ", std::nullopt, "M", app, services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(tray_updates, tray_before + 2);

    app::app_recording_flag = false;
    auto other = app::start_recording_with_devices_and_meeting(std::nullopt, std::nullopt, "M", app, services);
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_FALSE(app::app_recording_flag);
}

// A start that fails after its recording began to run stops all of it: nothing is left
// that no stop would end (the followers above all, which hold the exit).
TEST_F(StartFlow, AStartThatFailsPartWayLeavesNoRecordingThread) {
    ASSERT_EQ(joined(recording_threads_left(10s)), "") << "threads of an earlier test";
    {
        SCOPED_TRACE("the output stream cannot be opened");
        host->build_error = "the device is busy";
        auto r = start_recording_with_default_devices(app, "M", services);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Failed to start recording: No audio streams could be created");
        host->build_error.clear();
        EXPECT_EQ(joined(recording_threads_left(10s)), "");
    }
    {
        SCOPED_TRACE("the live transcription cannot be started");
        services.spawn_transcription = [](dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk>) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        EXPECT_THROW((void)start_recording_with_default_devices(app, "M", services), std::system_error);
        EXPECT_FALSE(shared::IS_RECORDING);
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            EXPECT_FALSE(RECORDING_MANAGER.manager);
        }
        EXPECT_EQ(joined(recording_threads_left(10s)), "");
    }
    EXPECT_EQ(events->count("recording-started"), 0u);
}

// The exit cancels the background jobs and waits until none is left. A start it overtakes,
// wherever it is, leaves no recording for the exit to wait on: run in a process of its own,
// since the exit closes the job registry for good.
TEST_F(StartFlow, AnExitDuringAStartLeavesNothingRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        const char* hold_at;  // the log line the start is held at while the exit begins
    };
    const Row rows[] = {
        {"during the engine check", "🔍 Validating transcription model availability"},
        {"while the streams open", "Recording manager started successfully"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                HoldingLogger* gate = holding_logger();
                if (!gate) std::_Exit(3);
                gate->hold_at(row.hold_at);
                auto start = std::async(std::launch::async,
                                        [&] { return start_recording_with_default_devices(app, "M", services); });
                if (!gate->wait_held(10s)) std::_Exit(4);
                runtime::jobs().cancel_all();
                gate->release();
                const auto r = start.get();
                if (r || r.error().message != EXITING_START_MESSAGE) {
                    std::fprintf(stderr, "start: %s\n", r ? "started" : r.error().message.c_str());
                    std::_Exit(5);
                }
                if (!runtime::jobs().wait_idle(std::chrono::steady_clock::now() + 10s)) {
                    std::fprintf(stderr, "jobs left: %zu\n", runtime::jobs().size());
                    std::_Exit(6);
                }
                const auto left = recording_threads_left(10s);
                if (!left.empty() || shared::IS_RECORDING || events->count("recording-started")) {
                    std::fprintf(stderr, "left: %s\n", joined(left).c_str());
                    std::_Exit(7);
                }
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The follower's own ends: a second follower replaces the first, and the exit ends the one
// running, even one started after the exit began; nobody calls its stop.
TEST_F(StartFlow, FollowersEndWhenReplacedAndAtTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto state = RecordingState::create(runtime::system_clock());
            FollowerServices quiet;
            quiet.check_interval = 1h;  // woken only by its stop
            quiet.default_microphone = [] { return OptName(); };
            quiet.default_output = [] { return OptName(); };
            quiet.host = host;
            // By thread id: a new follower names its thread only once it runs, so a count of one
            // could still be the replaced follower on its way out.
            const auto followers = [] {
                std::set<std::string> ids;
                std::error_code ec;
                for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
                    std::ifstream in(task.path() / "comm");
                    std::string name;
                    if (std::getline(in, name) && name == "rec-follower") ids.insert(task.path().filename().string());
                }
                return ids;
            };
            const auto wait_for = [&](auto done) {
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (!done(followers()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
                return done(followers());
            };
            start_default_device_follower(app, state, true, true, quiet);
            if (!wait_for([](const std::set<std::string>& ids) { return ids.size() == 1; })) std::_Exit(2);
            const std::string first = *followers().begin();
            start_default_device_follower(app, state, true, true, quiet);
            if (!wait_for([&](const std::set<std::string>& ids) { return ids.size() == 1 && !ids.contains(first); }))
                std::_Exit(3);
            runtime::jobs().cancel_all();
            start_default_device_follower(app, state, true, true, quiet);  // after the exit began
            if (!runtime::jobs().wait_idle(std::chrono::steady_clock::now() + 10s)) std::_Exit(4);
            if (!recording_threads_left(10s).empty()) std::_Exit(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ql::recording
