// The voice model test on a scripted audio host: what it saves, which sample it picks, how
// it ends an earlier test, what it passes on to the pages, and how it steps aside for a recording.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "transcription/asr_language.h"
#include "dispatch/app_handle.h"
#include "common/json.h"
#include "common/log.h"
#include "recording/audio_test.h"
#include "shared/recording_flags.h"
#include "shared/session_state.h"
#include "shared/transcript_update.h"
#include "support/event_capture.h"
#include "support/fake_audio_host.h"
#include "support/temp_home.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;
using test::FakeAudioHost;

// Each test drives the real start, replay and stop functions, while every service they call is a
// lambda here that records its arguments or returns a scripted result. The registered test, the
// active flag, the recording flag, the sample cache and the language preference are process-wide,
// so the constructor and destructor put them into a known state around each test.
class VoiceTest : public ::testing::Test {
protected:
    VoiceTest() {
        bus.add_sink("main", events);
        host->devices_list = {FakeAudioHost::speaker("Speakers", {2, 48000, SampleFormat::F32, {}}),
                              FakeAudioHost::microphone("Mic A", {1, 48000, SampleFormat::F32, {}})};
        host->default_render = "Speakers";
        host->default_capture = "Mic A";
        // Pairs are kept as provider first, model second, the order the expectations on saved use.
        services.save_config = [this](dispatch::AppHandle&, const std::string& provider, const std::string& model) {
            saved.emplace_back(provider, model);
            return Result<void>{};
        };
        // The effective language is read inside this callback because the override exists only
        // while the voice test runs. After a failed start it is already gone and could not be
        // observed.
        services.select_engine = [this](dispatch::AppHandle&) -> Result<void> {
            language_during_start = transcription::effective_asr_language();
            if (engine_error) return Error{ErrorKind::Io, *engine_error};
            return {};
        };
        services.is_remote_streaming_asr = [] { return false; };
        services.sync_remote_model = [this](const std::string& m) { synced.push_back(m); };
        // Only the plain sample and the zh-cn one exist here, so any other language code makes the
        // start fall back to example_audio.wav. The list of asked names shows the order of the
        // attempts.
        services.resolve_resource = [this](const std::string& name) -> std::optional<std::filesystem::path> {
            asked.push_back(name);
            if (name == "example_audio.wav" || name == "example_audio_zh-cn.wav") return home.home() / name;
            return std::nullopt;
        };
        // The path is ignored and the same samples come back for every file. What matters is the
        // counter, which tells a real read from a cache hit.
        services.read_file = [this](const std::filesystem::path&) -> Result<std::vector<std::uint8_t>> {
            ++reads;
            return wav_bytes(4800);  // 0.1 s at 48 kHz
        };
        services.spawn_transcription = [](dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk> input) {
            // Holding the receiver in a shared_ptr keeps the task's lambda copyable. The loop
            // throws the chunks away and ends once receive() yields nothing, so the task finishes
            // with its input.
            auto channel = std::make_shared<runtime::Receiver<audio::AudioChunk>>(std::move(input));
            return transcription::spawn_task("test-asr", [channel] {
                while (channel->receive()) {
                }
            });
        };
        services.recordings_folder = [this] { return home.home() / "recordings"; };
        services.manager.host = host;
        // The saver gets a plain pointer to the bus. The bus is declared before the services and
        // so is destroyed after them.
        services.manager.saver.bus = &bus;
        services.playback_host = host;
        // No settling pause, so starts return quickly. The test that stops during the wait sets a
        // long one itself.
        services.settle = 0ms;
        // A preference other than "auto" lets the tests tell the voice test's own language from
        // the restored preference.
        transcription::set_recognition_language_preference("en");
        // The cache outlives a fixture. A sample left by an earlier test would keep the read
        // counter at zero and hide the file lookup.
        TEST_AUDIO_CACHE.samples.clear();
    }
    ~VoiceTest() override {
        // The destructor body runs before any member is destroyed, and the service lambdas capture
        // this. Ending the test here keeps them from being called on members that are gone.
        stop_audio_test();
        shared::IS_RECORDING = false;
        transcription::set_recognition_language_preference("auto");
    }
    static std::vector<std::uint8_t> wav_bytes(std::uint32_t samples) {
        std::vector<std::uint8_t> b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                    1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
        // Two bytes per sample: 4800 samples give 9600, or 0x2580, written low byte first as 80 25
        // 00 00.
        const std::uint32_t size = samples * 2;
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(size >> (8 * i)));
        // Every sample is the same non-zero value, 0x2000 or 8192 with the low byte first, so the
        // data is not silence.
        for (std::uint32_t i = 0; i < samples; ++i) {
            b.push_back(0x00);
            b.push_back(0x20);
        }
        return b;
    }
    // The services are passed again on each start, so a test may replace a callback between two
    // starts.
    Result<float> start(AudioTestArgs args) { return start_audio_test(app_handle, args, services); }

    test::TempHome home;
    runtime::EventBus bus;
    dispatch::AppHandle app_handle{bus};
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    AudioTestServices services;
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> synced;
    std::vector<std::string> asked;
    std::optional<std::string> engine_error;
    std::optional<std::string> language_during_start;
    int reads = 0;
};

TEST_F(VoiceTest, ModelProviderAndSampleChoice) {
    struct Case {
        const char* model;
        const char* saved_model;
        const char* provider;
    };
    // The bare name "remote" is expanded before it is saved, while a longer name that begins with
    // qwen3-asr-remote is kept and still gets the remote provider. "r-aro-480ms" and "r-aro" look
    // alike but go to different providers, which a looser prefix match would break.
    for (const auto& c : {Case{"remote", "qwen3-asr-remote", "remote-qwen3-asr"},
                          Case{"qwen3-asr-remote-x", "qwen3-asr-remote-x", "remote-qwen3-asr"},
                          Case{"r-aro-480ms", "r-aro-480ms", "r-aro"}, Case{"r-aro", "r-aro", "sherpaonnx"},
                          Case{"sense-voice", "sense-voice", "sherpaonnx"}}) {
        SCOPED_TRACE(c.model);
        const auto m = audio_test_model_choice(c.model);
        EXPECT_EQ(m.model, c.saved_model);
        EXPECT_EQ(m.provider, c.provider);
    }
    // The code becomes part of a file name, so it is trimmed and lowered: " zh-CN " ends as
    // "zh-cn". "auto" stays a code of its own, while input with nothing usable in it, such as " _
    // ", counts as no language.
    EXPECT_EQ(test_audio_language_code(std::string(" zh-CN ")), "zh-cn");
    EXPECT_EQ(test_audio_language_code(std::string("auto")), "auto");
    EXPECT_EQ(test_audio_language_code(std::string(" _ ")), "default");
    EXPECT_EQ(test_audio_language_code(std::nullopt), "default");
}

TEST_F(VoiceTest, FailingEngineIsReportedAndTheOverrideCleared) {
    engine_error = "model missing";
    auto r = start({.model_name = "remote", .remote_asr_model = "qwen3-asr-flash"});
    ASSERT_FALSE(r);
    // The engine's own message is set into the middle of the sentence the user sees, so the whole
    // text is compared.
    EXPECT_EQ(r.error().message, "ASR 模型加载失败：model missing。请返回上一步更换模型后再试。");
    // The choice is saved before the engine is selected, so it stays saved even though this start
    // fails.
    EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{"remote-qwen3-asr", "qwen3-asr-remote"}}));
    EXPECT_TRUE(synced.empty());  // "remote" itself does not name a remote model
    // No language was passed, and the test then runs with "auto" rather than with the user's "en".
    // The next check shows the failure path putting the preference back.
    EXPECT_EQ(language_during_start, "auto");
    EXPECT_EQ(transcription::effective_asr_language(), "en");
    EXPECT_FALSE(shared::AUDIO_TEST_ACTIVE);
}

TEST_F(VoiceTest, RunsPassesTranscriptsOnAndReplays) {
    log::Capture logs;
    auto duration = start({.model_name = "sense-voice", .language = " zh-CN "});
    ASSERT_TRUE(duration) << duration.error().message;
    // 4800 samples at 48000 per second last 0.1 s.
    EXPECT_FLOAT_EQ(*duration, 0.1f);
    // One argument takes two forms: the file lookup uses the normalised code, while the engine
    // sees the language with its spaces and capitals as passed.
    EXPECT_EQ(asked.front(), "example_audio_zh-cn.wav");
    EXPECT_EQ(language_during_start, " zh-CN ");
    EXPECT_TRUE(shared::AUDIO_TEST_ACTIVE);
    auto started = events->wait_for("audio-test-playback-started", 5s);
    ASSERT_TRUE(started);
    // The reply is written in the same shortest 32-bit form.
    EXPECT_EQ(*started, fmt::format(R"({{"duration":{}}})", ql::json::format_f32(*duration)));
    EXPECT_TRUE(logs.contains("✅ WAV playback is live"));

    shared::TranscriptUpdate u;
    u.text = "你好";
    u.timestamp = "10:00:00";
    u.source = "Audio";
    u.sequence_id = 7;
    u.confidence = 0.85f;
    u.paragraph_id = 2;
    // The voice test listens on the same bus and sends each transcript on under its own event
    // name, so emitting here plays the part of the recogniser.
    bus.emit("transcript-update", nlohmann::ordered_json::parse(shared::encode_transcript_update(u)));
    // A payload that cannot be read as an update must be dropped quietly. Two events go in, and
    // the count below expects one out.
    bus.emit("transcript-update", "not an update");
    ASSERT_TRUE(events->wait_for("audio-test-transcript", 2s));
    const auto forwarded = events->events_named("audio-test-transcript");
    ASSERT_EQ(forwarded.size(), 1u);
    // Field by field the forwarded event equals the original. The size check pins the number of
    // fields, so adding or losing one in the encoding shows up here.
    EXPECT_EQ(forwarded[0].json(), nlohmann::ordered_json::parse(shared::encode_transcript_update(u)));
    EXPECT_EQ(forwarded[0].json().size(), 11u);

    // Replay takes no model or services: it works from what the running test keeps, and returns
    // the same duration.
    auto again = replay_audio_test(app_handle);
    ASSERT_TRUE(again);
    EXPECT_FLOAT_EQ(*again, *duration);
    // The 2 asks for the second event of that name. Without it the first start's event, already
    // captured, would satisfy the wait.
    EXPECT_TRUE(events->wait_for("audio-test-playback-started", 5s, 2));

    stop_audio_test();
    EXPECT_FALSE(shared::AUDIO_TEST_ACTIVE);
    EXPECT_EQ(transcription::effective_asr_language(), "en");
    EXPECT_EQ(replay_audio_test(app_handle).error().message, NO_AUDIO_TEST);
    bus.emit("transcript-update", nlohmann::ordered_json::parse(shared::encode_transcript_update(u)));
    EXPECT_EQ(events->count("audio-test-transcript"), 1u);  // the listener went with the test
}

TEST_F(VoiceTest, SecondStartEndsTheFirstAndReadsNoFile) {
    ASSERT_TRUE(start({.model_name = "sense-voice"}));
    // With no language the code is "default". That file is asked for first and is missing here, so
    // the plain sample follows.
    EXPECT_EQ(asked, (std::vector<std::string>{"example_audio_default.wav", "example_audio.wav"}));
    // Held on to before the second start, so the first stream's dropped flag can still be read
    // after its test is gone.
    const auto first_capture = host->streams.front();
    // Capturing begins after the first start, so the log lines checked below come from the second
    // one alone.
    log::Capture logs;
    ASSERT_TRUE(start({.model_name = "sense-voice"}));
    EXPECT_TRUE(logs.contains("✅ Audio test stopped and cleaned up"));
    EXPECT_TRUE(first_capture->dropped);
    // One read for two starts: the second takes the sample from the cache. The absent log line
    // shows that it does not convert the sample again either.
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(logs.contains("WAV pre-resampled"));
}

TEST_F(VoiceTest, StopDuringTheSettleWaitPlaysNothing) {
    services.settle = 2000ms;
    // The start blocks through the settle wait, so it needs its own thread. If an assertion below
    // leaves early, the future from std::async waits in its destructor for the start to end, and
    // the captured locals stay valid until then.
    auto pending = std::async(std::launch::async, [&] { return start({.model_name = "sense-voice"}); });
    auto registered = [] {
        // The other thread writes this state during its start, so reading it takes the same lock.
        std::lock_guard lock(AUDIO_TEST_STATE.lock);
        return AUDIO_TEST_STATE.state.has_value();
    };
    // Polls for up to 500 times 10 ms, about 5 s. Stopping before the test is registered would
    // find nothing to stop and miss the case under test.
    for (int i = 0; i < 500 && !registered(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(registered());
    stop_audio_test();
    auto r = pending.get();
    // Being cancelled is not an error: the start still replies with the sample's duration, and
    // only the playback is left out.
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(*r, 0.1f);
    EXPECT_EQ(events->count("audio-test-playback-started"), 0u);
    // Streams marked as input are the captures, which may exist by now. Any other stream would be
    // a playback.
    for (const auto& s : host->streams) EXPECT_TRUE(s->input) << "a playback stream was built";
}

// A stop that lands while the start is setting up the level meters, after its last look at
// the cancel flag: the test must still end, with nothing left capturing or listening.
TEST_F(VoiceTest, StopWhileTheLevelMetersStartEndsTheTest) {
    struct Case {
        const char* name;
        void (*stop)();
    };
    const Case cases[] = {
        {"stop_audio_test", &stop_audio_test},
        {"a recording's start", &end_audio_test_for_recording},
    };
    shared::TranscriptUpdate u;
    u.text = "test line";
    u.source = "Audio";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture lives through both cases, so it is emptied for the zero counts below to
        // speak of this case alone.
        events->clear();
        int meters_stopped = 0;
        // Calling the stop from inside the callback puts it at the same point of the start each
        // time, with no second thread and no timing to get right.
        services.start_level_monitoring = [&](dispatch::AppHandle&, std::vector<std::string>) { c.stop(); };
        services.stop_level_monitoring = [&] { ++meters_stopped; };
        auto r = start({.model_name = "sense-voice"});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(shared::AUDIO_TEST_ACTIVE);
        {
            // The extra block gives the lock back before the bus is used again.
            std::lock_guard lock(AUDIO_TEST_STATE.lock);
            EXPECT_FALSE(AUDIO_TEST_STATE.state) << "the test stayed registered";
        }
        // Exactly one: zero would leave the meters running, and two would mean that both the stop
        // and the interrupted start had cleaned up.
        EXPECT_EQ(meters_stopped, 1);
        // The host is not reset between the cases, so the second round looks at the first round's
        // streams again as well.
        for (const auto& s : host->streams_snapshot()) EXPECT_TRUE(s->dropped) << s->device_name << " still captures";
        EXPECT_EQ(events->count("audio-test-playback-started"), 0u);
        // A meeting's lines are not the test's any more.
        bus.emit("transcript-update", nlohmann::ordered_json::parse(shared::encode_transcript_update(u)));
        EXPECT_EQ(events->count("audio-test-transcript"), 0u);
    }
}

TEST_F(VoiceTest, RefusedDuringARecordingAndEndedByOne) {
    // The flag alone stands for a recording, as the start looks at it before doing anything else
    // that shows.
    shared::IS_RECORDING = true;
    auto refused = start({.model_name = "sense-voice"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, RECORDING_BLOCKS_AUDIO_TEST);
    // An empty list proves that a refused start leaves the stored model choice untouched.
    EXPECT_TRUE(saved.empty());
    // Cleared by hand, since the second half needs a start that is accepted.
    shared::IS_RECORDING = false;

    ASSERT_TRUE(start({.model_name = "sense-voice"}));
    end_audio_test_for_recording();
    EXPECT_FALSE(shared::AUDIO_TEST_ACTIVE);
    // Held only to the end of the body. The fixture's destructor, which stops the test again, runs
    // after that.
    std::lock_guard lock(AUDIO_TEST_STATE.lock);
    EXPECT_FALSE(AUDIO_TEST_STATE.state);
}

TEST_F(VoiceTest, MissingSampleAndUnreadableCapture) {
    // With no file found under either name, the message lists both that were tried: the one for
    // the language and the plain one.
    services.resolve_resource = [](const std::string&) { return std::optional<std::filesystem::path>{}; };
    EXPECT_EQ(start({.model_name = "sense-voice", .language = "en"}).error().message,
              "找不到测试音频文件（example_audio_en.wav 或 example_audio.wav）。请确认应用已正确打包。");
    EXPECT_FALSE(shared::AUDIO_TEST_ACTIVE);

    services.resolve_resource = [this](const std::string& name) { return std::optional(home.home() / name); };
    // The sample resolves again, so the start now gets as far as the capture. It fails there
    // because no microphone was named and the host has no default one.
    host->default_capture.reset();
    EXPECT_EQ(start({.model_name = "sense-voice"}).error().message, "启动音频采集失败: No microphone device available");
    // rfind with position 0 is a prefix test: it fixes the wording up to the colon and leaves the
    // parser's reason open. A blank name counts as an invalid device, not as a request for the
    // default.
    EXPECT_EQ(start({.model_name = "sense-voice", .mic_device = "  "}).error().message.rfind("无效的麦克风设备 '  ': ", 0),
              0u);
}

}  // namespace
}  // namespace ql::recording
