/*
 * Drives the pipeline with constant-level 48 kHz chunks while a scripted detector decides what
 * counts as speech, then reads two channels: 16 kHz audio for the consumer and the mixed 48 kHz
 * audio for the saver. The AudioPipeline tests call handle(), finish() or send_segments() directly
 * on the test thread, so results can be drained straight afterwards. The manager tests feed the
 * sender that start() installs in the recording state, and must stop the manager before draining,
 * because the pipeline then runs as a task of its own.
 */
#include "audio_pipeline/audio_pipeline.h"

#include <limits>

#include <gtest/gtest.h>

#include "audio_pipeline/audio_pipeline_manager.h"
#include "audio_processing/speech_activity.h"
#include "common/log.h"
#include "vad/scripted_probabilities.h"

namespace ql::audio_pipeline {
namespace {

using vad::testing::ScriptedProbabilities;
using vad::testing::ScriptLog;
using vad::testing::repeat;

// The script is captured by value, so each processor built by this factory, including one built
// after a failure, starts again from the first probability.
VadFactory scripted(std::vector<float> script) {
    return [script](std::uint32_t rate) {
        return vad::VadProcessor::create(rate, 800, 0.35f, 0.25f,
                                         std::make_unique<ScriptedProbabilities>(script, std::make_shared<ScriptLog>()));
    };
}

// Does not wait: it stops at the first empty or closed receive. The result is complete only when
// the producer has already finished its work.
std::vector<audio::AudioChunk> drain(runtime::Receiver<audio::AudioChunk>& rx) {
    std::vector<audio::AudioChunk> out;
    for (auto got = rx.try_receive(); got.has_value(); got = rx.try_receive()) out.push_back(std::move(*got));
    return out;
}

// Keeps the receiving ends of both channels, so a test can read what was sent or drop an end to
// imitate a lost reader. The slot is shared with the pipeline, which lets the consumer be swapped
// while it runs. Set config fields before make() or manager.start().
struct Harness {
    std::shared_ptr<ConsumerSlot> slot = std::make_shared<ConsumerSlot>();
    runtime::Receiver<audio::AudioChunk> consumer;
    runtime::Receiver<audio::AudioChunk> saver;
    PipelineConfig config;

    explicit Harness(VadFactory factory, bool streaming = false) {
        auto [ctx, crx] = runtime::make_channel<audio::AudioChunk>();
        auto [stx, srx] = runtime::make_channel<audio::AudioChunk>();
        slot->sender.emplace(std::move(ctx));
        consumer = std::move(crx);
        saver = std::move(srx);
        config.consumer = slot;
        config.saver.emplace(std::move(stx));
        config.make_vad = std::move(factory);
        config.streaming_mode = streaming;
    }
    std::unique_ptr<AudioPipeline> make() {
        auto p = AudioPipeline::create(config);
        EXPECT_TRUE(p.has_value());
        return p ? std::move(*p) : nullptr;
    }
};

// The level carries no meaning for the detector, which follows its script; being constant, it
// shows in the saved audio which sources were mixed.
audio::AudioChunk chunk_of(audio::DeviceType type, std::size_t n, double ts, std::uint64_t id, float level = 0.1f) {
    return audio::AudioChunk{std::vector<float>(n, level), ts, id, 48000, type};
}

TEST(AudioPipeline, SpeechReachesTheConsumerAndEverySampleTheSaver) {
    // At 16 kHz: 20 frames of silence, 3 s of speech, then silence.
    std::vector<float> script;
    // A frame is 30 ms, so speech begins at 600 ms. The segment is expected at 0.3 s because 300
    // ms of padding is put before it.
    repeat(script, 20, 0.1f);
    repeat(script, 100, 0.9f);
    Harness h(scripted(script));
    auto pipeline = h.make();
    // Each chunk is 0.1 s, so both devices deliver 6 s, or 288,000 samples at 48 kHz.
    for (std::uint64_t i = 0; i < 60; ++i) {
        pipeline->handle(chunk_of(audio::DeviceType::Microphone, 4800, i * 0.1, i));
        pipeline->handle(chunk_of(audio::DeviceType::System, 4800, i * 0.1, i));
    }
    pipeline->handle(chunk_of(audio::DeviceType::Microphone, 1000, 6.0, 60));  // a tail shorter than a window
    // Without this the 1000 samples would stay buffered, as they do not fill a mixing window.
    pipeline->finish();

    const auto segments = drain(h.consumer);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].chunk_id, 0u);
    EXPECT_EQ(segments[0].sample_rate, 16000u);
    EXPECT_DOUBLE_EQ(segments[0].timestamp, 0.3);  // the padded start of the speech
    EXPECT_EQ(segments[0].device_type, audio::DeviceType::Microphone);

    std::size_t saved = 0;
    for (const auto& c : drain(h.saver)) {
        EXPECT_EQ(c.sample_rate, 48000u);
        // While both devices deliver, 0.1 + 0.1 gives 0.2; the tail comes from the microphone
        // alone and keeps 0.1.
        for (float x : c.data) ASSERT_FLOAT_EQ(x, saved < 288000 ? 0.2f : 0.1f);
        saved += c.data.size();
    }
    EXPECT_EQ(saved, 60u * 4800u + 1000u);  // nothing lost at the end
    // 60 chunks from each of two devices, plus the tail.
    EXPECT_EQ(pipeline->chunks_received(), 121u);
    EXPECT_FALSE(audio_processing::VAD_SPEECH_ACTIVE.load());
}

TEST(AudioPipeline, ShortSegmentsAreDroppedAndIdsCountDeliveries) {
    Harness h(scripted({}));
    auto pipeline = h.make();
    ql::log::Capture capture;
    // Start and end are in milliseconds, so 1500 becomes a timestamp of 1.5 s. The limit is 800
    // samples, 50 ms at 16 kHz: 799 is dropped, 800 passes. The dropped segment uses up no id, so
    // the second one goes out as id 0.
    std::vector<vad::VadSegment> segments{
        {std::vector<float>(799, 0.1f), 100, 150, 0.9f},
        {std::vector<float>(800, 0.1f), 1500, 1550, 0.9f},
        {std::vector<float>(16000, 0.1f), 2000, 3000, 0.8f},
    };
    pipeline->send_segments(segments, false);
    auto got = drain(h.consumer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].chunk_id, 0u);
    EXPECT_DOUBLE_EQ(got[0].timestamp, 1.5);
    EXPECT_EQ(got[0].sample_rate, 16000u);
    EXPECT_EQ(got[1].chunk_id, 1u);
    EXPECT_TRUE(capture.contains("⏭️ Dropping short VAD segment: 50.0ms (799 samples < 800)"));
    EXPECT_TRUE(capture.contains("📤 Sending VAD segment: 50.0ms, 800 samples"));

    // The flag changes the wording for a short segment to that of the final flush; the limit is
    // the same.
    pipeline->send_segments({segments[0]}, true);
    EXPECT_TRUE(capture.contains("⏭️ Skipping short final segment: 50.0ms (799 samples < 800)"));
}

TEST(AudioPipeline, AGoneConsumerWarnsOnceCallsTheHookOnceAndCanBeReplaced) {
    Harness h(scripted({}));
    auto pipeline = h.make();
    int hook_calls = 0;
    AudioPipelineManager::set_consumer_gone_hook(*h.slot, [&] { ++hook_calls; });
    // Assigning an empty receiver destroys the old one, which closes the channel and makes the
    // next send fail.
    h.consumer = {};  // the transcription task ended
    ql::log::Capture capture;
    const vad::VadSegment segment{std::vector<float>(1600, 0.1f), 0, 100, 0.9f};
    // The first send fails, warns and calls the hook; the other two are skipped quietly, so a long
    // recording does not repeat the message for each segment.
    pipeline->send_segments({segment, segment, segment}, false);
    EXPECT_EQ(hook_calls, 1);
    std::size_t warnings = 0;
    for (const auto& m : capture.messages())
        warnings += m == "Transcription consumer gone, stop feeding (further chunks skipped): channel closed";
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(pipeline->chunks_sent(), 0u);

    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    // A new sender ends the skipping. Its first chunk has id 0, since the failed sends did not
    // advance the count.
    AudioPipelineManager::replace_consumer(*h.slot, std::move(tx));
    pipeline->send_segments({segment}, false);
    auto got = drain(rx);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].chunk_id, 0u);

    // Detaching drops the sender, so the receiver sees a closed channel. This is a deliberate end,
    // not a lost consumer, and the hook count stays at 1.
    AudioPipelineManager::detach_consumer(*h.slot);
    pipeline->send_segments({segment}, false);
    EXPECT_TRUE(rx.try_receive().closed());
    EXPECT_EQ(hook_calls, 1);
}

// Throws instead of returning an error Result, to take the path that catches exceptions around the
// detector.
class ThrowingSource final : public vad::SpeechProbabilitySource {
public:
    Result<float> probability(std::span<const float>) override { throw std::runtime_error("boom"); }
};

TEST(AudioPipeline, ADetectorFailureNeverCostsTheSaverItsWindow) {
    struct Case {
        const char* name;
        bool rebuild_fails;
        const char* line;
    };
    const Case cases[] = {
        {"panic, rebuilt", false, "🛑 VAD PANIC CAUGHT: boom — resetting VAD processor to recover"},
        {"panic, rebuild fails", true, "Failed to re-create VAD processor: no model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int built = 0;
        // The first call, made while the pipeline is created, must succeed so that the failure
        // comes during handle(). The second call is the recovery, which either works or fails
        // according to the case.
        Harness h([&](std::uint32_t rate) -> Result<vad::VadProcessor> {
            if (++built == 1)
                return vad::VadProcessor::create(rate, 800, 0.35f, 0.25f, std::make_unique<ThrowingSource>());
            if (c.rebuild_fails) return Error{ErrorKind::Internal, "no model"};
            return scripted({})(rate);
        });
        // With no system source expected, microphone audio alone makes up the window.
        h.config.system.present = false;
        auto pipeline = h.make();
        ql::log::Capture capture;
        // One sample more than a 28,800-sample window, so exactly one window is processed and one
        // sample is left waiting.
        pipeline->handle(chunk_of(audio::DeviceType::Microphone, 28801, 0.0, 0));
        EXPECT_TRUE(capture.contains(c.line));
        EXPECT_EQ(built, 2);
        EXPECT_EQ(drain(h.saver).size(), 1u);
    }
}

TEST(AudioPipeline, OnlyTheElevenLargestIdsAreFlushSignals) {
    Harness h(scripted({}));
    auto pipeline = h.make();
    ql::log::Capture capture;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Flush signals are empty chunks whose number is the distance from the largest id: max is #0
    // and max - 10 is #10. The id max - 11 is an ordinary chunk and the only one counted as
    // received.
    for (std::uint64_t id : {max, max - 10, max - 11}) pipeline->handle(audio::AudioChunk{{}, 0.0, id, 16000, audio::DeviceType::Microphone});
    EXPECT_EQ(pipeline->chunks_received(), 1u);
    EXPECT_TRUE(capture.contains("📥 Received FLUSH signal #0 - flushing VAD processor"));
    EXPECT_TRUE(capture.contains("📥 Received FLUSH signal #10 - flushing VAD processor"));
    EXPECT_FALSE(capture.contains("FLUSH signal #11"));
}

TEST(AudioPipeline, StreamingModePassesWindowsOnAt16k) {
    Harness h(scripted({}), true);
    auto pipeline = h.make();
    pipeline->handle(chunk_of(audio::DeviceType::Microphone, 28800, 0.6, 0));
    // The second source completes the window, so the window takes this chunk's stamp, 0.65. Its
    // 28,800 samples at 48 kHz become about 9,600 at 16 kHz, with one sample of leeway for the
    // resampler.
    pipeline->handle(chunk_of(audio::DeviceType::System, 28800, 0.65, 0));
    auto got = drain(h.consumer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(static_cast<double>(got[0].data.size()), 9600.0, 1.0);
    EXPECT_EQ(got[0].sample_rate, 16000u);
    EXPECT_DOUBLE_EQ(got[0].timestamp, 0.65);
    EXPECT_EQ(drain(h.saver).size(), 1u);
    EXPECT_FALSE(audio_processing::VAD_SPEECH_ACTIVE.load());
}

TEST(AudioPipeline, StreamingWindowsCarryTheirPlaceInTheSavedAudioAcrossAPause) {
    // Capture stamps count paused time; the saved audio and the windows' places do not.
    Harness h(scripted({}), true);
    auto pipeline = h.make();
    // Each pair of chunks fills one 0.6 s window. The stamps jump by 10 s over the pause, yet the
    // positions run on as 0, 0.6, 1.2 and 1.8.
    const double stamps[] = {0.6, 1.2, 11.8, 12.4};  // paused from 1.2 s to 11.2 s
    for (std::uint64_t i = 0; i < 4; ++i) {
        pipeline->handle(chunk_of(audio::DeviceType::Microphone, 28800, stamps[i], i));
        pipeline->handle(chunk_of(audio::DeviceType::System, 28800, stamps[i], i));
    }
    const auto windows = drain(h.consumer);
    ASSERT_EQ(windows.size(), 4u);
    std::size_t saved_before = 0;
    const auto saved = drain(h.saver);
    ASSERT_EQ(saved.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // A window's position is the number of saved samples before it divided by 48000, so it can
        // be used to find the same audio in the recording.
        EXPECT_DOUBLE_EQ(windows[i].position, static_cast<double>(saved_before) / 48000.0);
        saved_before += saved[i].data.size();
    }
    EXPECT_DOUBLE_EQ(windows[3].position, 1.8);
}

// Stands in for the capture side: it keeps the sender the manager installs, and its duration is
// set by the test as the amount recorded so far.
class FakeRecordingState final : public PipelineRecordingState {
public:
    void set_audio_sender(runtime::Sender<audio::AudioChunk> sender) override { installed.emplace(std::move(sender)); }
    std::optional<double> get_recording_duration() const override { return duration; }
    std::optional<runtime::Sender<audio::AudioChunk>> installed;
    double duration = 0.0;
};

TEST(AudioPipeline, LagWarningAfterFifteenSecondsAtMostOnceInFifteen) {
    // Passed by address, so it is declared before the pipeline and outlives it. Time moves only
    // through advance(), which makes the 15 s limits exact.
    runtime::ManualClock clock;
    auto state = std::make_shared<FakeRecordingState>();
    Harness h(scripted({}));
    h.config.clock = &clock;
    h.config.recording_state = state;
    auto pipeline = h.make();
    ql::log::Capture capture;
    auto lag_lines = [&] {
        std::size_t n = 0;
        for (const auto& m : capture.messages()) n += m.find("音频处理积压") != std::string::npos;
        return n;
    };
    state->duration = 20.0;
    clock.advance(std::chrono::seconds(14));
    // The lag is already 20 - 1 = 19 s, but just 14 s have passed since the start, so nothing is
    // logged.
    pipeline->handle(chunk_of(audio::DeviceType::Microphone, 480, 1.0, 0));
    EXPECT_EQ(lag_lines(), 0u);
    clock.advance(std::chrono::seconds(1));
    state->duration = 18.0;
    // At 15 s the check is due, and a lag of 18 - 15 = 3.0 s is enough: the threshold itself
    // counts.
    pipeline->handle(chunk_of(audio::DeviceType::Microphone, 480, 15.0, 1));  // exactly 3.0 s behind
    EXPECT_EQ(lag_lines(), 1u);
    EXPECT_TRUE(capture.contains("⚠️ 音频处理积压 3.0s（已采集 18.0s，正在处理 15.0s 处的音频）"));
    clock.advance(std::chrono::seconds(14));
    // Still 3.0 s behind, but 14 s after the last warning, so it is held back.
    pipeline->handle(chunk_of(audio::DeviceType::Microphone, 480, 15.0, 2));
    EXPECT_EQ(lag_lines(), 1u);
}

TEST(AudioPipelineManager, ForceFlushSignalsThenStopsAndTheTailIsFlushed) {
    std::vector<float> script;
    repeat(script, 10, 0.1f);
    repeat(script, 400, 0.9f);  // speech still open when the recording stops
    Harness h(scripted(script));
    auto state = std::make_shared<FakeRecordingState>();
    h.config.recording_state = state;
    AudioPipelineManager manager;
    ql::log::Capture capture;
    ASSERT_TRUE(manager.start(h.config).has_value());
    ASSERT_TRUE(state->installed.has_value());
    for (std::uint64_t i = 0; i < 30; ++i)
        ASSERT_TRUE(state->installed->send(chunk_of(audio::DeviceType::Microphone, 4800, i * 0.1, i)).has_value());
    // Dropping the sender lets the pipeline's input close once the queued chunks are read, so the
    // stop need not run into its time limit.
    state->installed.reset();  // capture stopped
    ASSERT_TRUE(manager.force_flush().has_value());
    EXPECT_FALSE(manager.running());

    std::vector<std::string> flushes;
    for (const auto& m : capture.messages())
        if (m.find("Received FLUSH signal") != std::string::npos) flushes.push_back(m);
    // The order is part of the check: signal #0 is handled twice before #1 and #2. The later
    // flushes find no open speech, which is why a single segment reaches the consumer.
    EXPECT_EQ(flushes, (std::vector<std::string>{"📥 Received FLUSH signal #0 - flushing VAD processor",
                                                 "📥 Received FLUSH signal #0 - flushing VAD processor",
                                                 "📥 Received FLUSH signal #1 - flushing VAD processor",
                                                 "📥 Received FLUSH signal #2 - flushing VAD processor"}));
    EXPECT_TRUE(capture.contains("VAD-driven audio pipeline ended"));
    // The open speech went out as one segment at the first flush; all 3 s reached the saver.
    EXPECT_EQ(drain(h.consumer).size(), 1u);
    std::size_t saved = 0;
    for (const auto& c : drain(h.saver)) saved += c.data.size();
    EXPECT_EQ(saved, 30u * 4800u);
    EXPECT_TRUE(manager.stop().has_value());  // a second stop has nothing to wait for
}

// Total 16 kHz samples the transcriber receives for `chunks` tenths of a second of speech,
// stopped as the recording control stops.
std::size_t transcribed_after_stop(std::uint64_t chunks) {
    std::vector<float> script;
    repeat(script, 10, 0.1f);
    repeat(script, 400, 0.9f);
    Harness h(scripted(script));
    auto state = std::make_shared<FakeRecordingState>();
    h.config.recording_state = state;
    AudioPipelineManager manager;
    EXPECT_TRUE(manager.start(h.config).has_value());
    for (std::uint64_t i = 0; i < chunks; ++i)
        EXPECT_TRUE(state->installed->send(chunk_of(audio::DeviceType::Microphone, 4800, i * 0.1, i)).has_value());
    state->installed.reset();
    EXPECT_TRUE(manager.force_flush().has_value());
    std::size_t samples = 0;
    for (const auto& c : drain(h.consumer)) samples += c.data.size();
    return samples;
}

TEST(AudioPipelineManager, TheLastWordsBeforeAStopReachTheTranscriber) {
    // 3.0 s is five whole windows; the 0.3 s beyond them wait in the mixing buffers at the stop.
    const std::size_t three = transcribed_after_stop(30);
    // 33 chunks are 158,400 samples: five windows take 144,000 and 14,400 remain, which become
    // 4,800 at 16 kHz. Losing that remainder at the stop would make both totals equal.
    const std::size_t three_and_a_bit = transcribed_after_stop(33);
    EXPECT_EQ(three, 48000u);  // from the padded start at 0 ms
    EXPECT_EQ(three_and_a_bit, three + 4800u);
}

TEST(AudioPipelineManager, AStopReturnsWhileAnotherSenderIsStillHeld) {
    std::vector<float> script;
    repeat(script, 10, 0.1f);
    repeat(script, 400, 0.9f);
    Harness h(scripted(script));
    auto state = std::make_shared<FakeRecordingState>();
    h.config.recording_state = state;
    // The first value is how long a stop waits for the input to close before it cancels; 200 ms
    // keeps the test short.
    AudioPipelineManager manager(std::chrono::milliseconds(200), std::chrono::milliseconds(5000));
    ql::log::Capture capture;
    ASSERT_TRUE(manager.start(h.config).has_value());
    for (std::uint64_t i = 0; i < 30; ++i)
        ASSERT_TRUE(state->installed->send(chunk_of(audio::DeviceType::Microphone, 4800, i * 0.1, i)).has_value());

    // The capture side never lets its sender go.
    const auto before = std::chrono::steady_clock::now();
    // state->installed still holds a sender here, so the input cannot close by itself and the stop
    // has to cancel the task.
    ASSERT_TRUE(manager.stop().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(manager.running());
    EXPECT_TRUE(capture.contains(
        "Pipeline task failed: input still open 200 ms after stop (a sender is still held); cancelling"));
    // Cancelled, it still flushed: the open speech went on.
    EXPECT_TRUE(capture.contains("VAD-driven audio pipeline ended"));
    EXPECT_EQ(drain(h.consumer).size(), 1u);
    // Once the pipeline has ended its receiver is gone, so the sender still held gets an error
    // instead of filling a queue nobody reads.
    EXPECT_FALSE(state->installed->send(chunk_of(audio::DeviceType::Microphone, 480, 3.0, 30)).has_value());
}

TEST(AudioPipelineManager, DetectorCreationFailureFailsTheStart) {
    // The detector is built during start(), so its error comes back to the caller with a prefix
    // and no task is left running.
    Harness h([](std::uint32_t) -> Result<vad::VadProcessor> { return Error{ErrorKind::Internal, "no model"}; });
    AudioPipelineManager manager;
    auto started = manager.start(h.config);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, "VAD processor creation failed: no model");
    EXPECT_FALSE(manager.running());
}

}  // namespace
}  // namespace ql::audio_pipeline
