/*
 * Drives the local streaming loop against a fake recognizer runtime and checks both what the
 * runtime was fed and which events came out. Most tests start a loop object and call its chunk and
 * timer turns by hand on the test's own thread; the last two go through run_local_streaming_loop
 * with a real channel. A script tells the fake stream which text to return once it has accepted a
 * given number of samples, and each test that uses one sets it before the loop starts. Time comes
 * from a clock that the tests advance themselves, so pauses of seconds cost no real waiting.
 */
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "fake_sherpa_control.h"
#include "support/observed_clock.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/events.h"
#include "support/event_capture.h"
#include "support/temp_home.h"
#include "transcription/local_streaming_loop.h"
#include "transcription/x_asr_engine.h"
#include "transcription/x_asr_provider.h"

namespace ql::transcription {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The runtime hands results over as JSON text, so a script step holds this string and not a nested
// object.
std::string result(const std::string& text) { return json{{"text", text}}.dump(); }

std::vector<float> tone(std::size_t n, float amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
    return out;
}

// Fields not set here keep their defaults, since the loop tests depend only on samples, time and
// rate.
audio::AudioChunk chunk(std::vector<float> data, double timestamp, std::uint32_t rate = 16000) {
    audio::AudioChunk c;
    c.data = std::move(data);
    c.timestamp = timestamp;
    c.sample_rate = rate;
    return c;
}

// The R-ARO engine on the fake runtime, its stream scripted by accepted samples.
struct LoopFixture : ::testing::Test {
    // Members are built in this order, and app needs bus to exist first. The provider comes last
    // and so is released first.
    test::TempDir dir{"ql-rearo"};
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> capture = std::make_shared<test::EventCapture>();
    test::ObservedClock clock;
    log::Capture logs;
    std::shared_ptr<XAsrProvider> provider;

    void SetUp() override {
        fake_sherpa::use_fake_runtime();
        // Stream records and counters in the fake outlive a single test; without the reset, checks
        // such as one stream created would include earlier tests.
        fake_sherpa::reset();
        bus.add_sink("main", capture);
        // The files only have to be there: the runtime is fake, so placeholder text is enough to
        // get an engine built.
        for (const char* f : {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"})
            std::ofstream(dir / f) << "placeholder";
        auto engine = create_x_asr_recognizer(dir.path(), "r-aro-480ms");
        ASSERT_TRUE(engine.has_value()) << engine.error().message;
        provider = std::make_shared<XAsrProvider>("r-aro-480ms", *engine);
    }

    void script(const json& steps) { fake_sherpa::configure({{"online_script", steps}}); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed start
    // gives a null pointer, which the tests check before going on.
    std::unique_ptr<LocalStreamingLoop> start() {
        auto loop = LocalStreamingLoop::start(app, *provider, clock);
        EXPECT_TRUE(loop.has_value());
        return loop ? std::move(*loop) : nullptr;
    }

    std::vector<json> updates() const {
        std::vector<json> out;
        for (const auto& e : capture->events_named("transcript-update")) out.push_back(e.json());
        return out;
    }
};

TEST_F(LoopFixture, ChunksAreFedAt16kAndLinesCarryParagraph) {
    // The second text has one full stop followed by two more characters, so a single result has to
    // produce one closed line and one open line.
    script(json::array({{{"after_samples", 0}, {"result", result("")}},
                        {{"after_samples", 1000}, {"result", result("一二三四五六七八九十甲乙丙丁戊己庚。辛壬")}}}));
    auto loop = start();
    ASSERT_TRUE(loop);
    // 4,800 samples at 48 kHz last 0.1 s, which is 1,600 samples at 16 kHz. That is past the 1,000
    // the script asks for, so this one chunk brings out the text.
    loop->on_chunk(chunk(tone(4800, 0.3f), 0.1, 48000));  // 0.1 s at 48 kHz

    const auto streams = fake_sherpa::state().at("online_streams");
    ASSERT_EQ(streams.size(), 1u);
    const auto fed = streams[0].at("accepted");
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0].at("rate").get<int>(), 16000);
    // One sample of tolerance leaves room for rounding in the resampling.
    EXPECT_NEAR(fed[0].at("count").get<double>(), 1600.0, 1.0);

    const auto u = updates();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].at("text"), "一二三四五六七八九十甲乙丙丁戊己庚。");
    EXPECT_FALSE(u[0].at("is_partial").get<bool>());
    EXPECT_EQ(u[1].at("text"), "辛壬");
    EXPECT_TRUE(u[1].at("is_partial").get<bool>());
    for (const auto& x : u) EXPECT_EQ(x.at("paragraph_id").get<std::uint64_t>(), loop->flow().paragraph_id());
}

TEST_F(LoopFixture, VoiceThresholdAndIdleClock) {
    script(json::array({{{"after_samples", 0}, {"result", result("")}}}));
    auto loop = start();
    ASSERT_TRUE(loop);

    // The RMS of a single sample is its magnitude, so one value puts the level right at the
    // threshold. Voice needs more than 0.01: this chunk moves only the audio time, while 0.0101
    // below also moves the voice time.
    loop->on_chunk(chunk({0.01f}, 2.0));  // RMS exactly 0.01: time only
    EXPECT_EQ(loop->flow().audio_time, 2.0);
    EXPECT_EQ(loop->flow().last_voice_time, 0.0);

    loop->on_chunk(chunk({0.0101f}, 3.0));
    EXPECT_EQ(loop->flow().last_voice_time, 3.0);

    // Moves the clock so that the idle mark before and after the empty chunk can differ. The
    // chunk's own timestamp of 9.0 must not be taken over.
    clock.advance(3s);
    const auto before = loop->last_audio_at();
    loop->on_chunk(chunk({}, 9.0));  // no samples: neither time moves, the idle clock does
    EXPECT_EQ(loop->flow().audio_time, 3.0);
    EXPECT_EQ(loop->flow().last_voice_time, 3.0);
    EXPECT_EQ(loop->last_audio_at(), clock.now());
    EXPECT_GT(loop->last_audio_at(), before);
}

TEST_F(LoopFixture, PauseAfterVoiceClosesOpenUnitOnTimerTurn) {
    script(json::array({{{"after_samples", 0}, {"result", result("一二三四五六七八九十")}}}));
    auto loop = start();
    ASSERT_TRUE(loop);
    // Voice at 1.0 s and silence at 5.5 s leave a gap of 4.5 s, over the 4 s limit. The text has
    // no closing punctuation, so it is the pause that turns it into a final line on the timer
    // turn.
    loop->on_chunk(chunk(tone(1600, 0.3f), 1.0));
    loop->on_chunk(chunk(std::vector<float>(1600, 0.0f), 5.5));
    EXPECT_EQ(loop->turn_interval(), LOCAL_TURN_INTERVAL);
    EXPECT_FALSE(loop->on_timer());
    EXPECT_TRUE(logs.contains("⏸️ 流式管线停顿闭合（≥4s 静音）"));
    ASSERT_FALSE(updates().empty());
    EXPECT_EQ(updates().back().at("text"), "一二三四五六七八九十");
    EXPECT_FALSE(updates().back().at("is_partial").get<bool>());
}

TEST_F(LoopFixture, ChannelClosedBeforeAudioEndsAbout800msLater) {
    script(json::array({{{"after_samples", 0}, {"result", result("你好")}}}));
    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    // The receiver is moved into the lambda and out again into the loop, which is why the lambda
    // must be mutable.
    auto done = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
        run_local_streaming_loop(app, std::move(rx), *provider, clock);
    });
    { auto drop = std::move(tx); }

    // The recognizer hears the end of the input once the loop has seen the channel close.
    const auto input_finished = [] {
        const auto streams = fake_sherpa::state().at("online_streams");
        return !streams.empty() && streams[0].at("input_finished").get<bool>();
    };
    // This deadline uses real time because the loop's clock stands still until the test advances
    // it.
    const auto real_deadline = std::chrono::steady_clock::now() + 5s;
    while (!input_finished() && std::chrono::steady_clock::now() < real_deadline) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(input_finished());

    // Two looks at the clock after this point: one at least saw 700 ms gone and waited on.
    const auto looks = clock.looks();
    clock.advance(700ms);
    ASSERT_TRUE(clock.wait_looks(looks, 2));
    // After 700 ms the loop is still waiting and the text is still partial. The next 100 ms bring
    // the total to 800 ms, which ends the loop and makes the line final.
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    for (const auto& u : updates()) EXPECT_TRUE(u.at("is_partial").get<bool>());

    clock.advance(100ms);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(logs.contains("🎙️ R-ARO streaming task completed"));
    ASSERT_FALSE(updates().empty());
    EXPECT_EQ(updates().back().at("text"), "你好");
    EXPECT_FALSE(updates().back().at("is_partial").get<bool>());
    EXPECT_EQ(fake_sherpa::count("online_streams_created"), 1);
    // The stream is released by the time the loop has returned, not left to the provider, which is
    // still alive here.
    EXPECT_EQ(fake_sherpa::count("online_streams_destroyed"), 1);
    EXPECT_TRUE(fake_sherpa::state().at("online_streams")[0].at("input_finished").get<bool>());
}

TEST_F(LoopFixture, AStreamThatCannotBeCreatedIsReportedToThePage) {
    // Set after SetUp has built the engine, so only the creation of the stream fails.
    fake_sherpa::configure({{"fail_online_stream", true}});
    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    // Runs on the test's own thread with the sender still open, so it is the failure and not the
    // end of the input that makes it return.
    run_local_streaming_loop(app, std::move(rx), *provider, clock);  // returns at once
    const auto errors = capture->events_named("transcription-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].json(),
              (nlohmann::ordered_json{
                  {"error", "Failed to create online stream"},
                  {"userMessage", "Recording failed: Unable to initialize speech recognition. Please check your model settings."},
                  {"actionable", true}}));
    EXPECT_TRUE(tx.is_closed());  // the pipeline learns that nobody listens
}

}  // namespace
}  // namespace ql::transcription
