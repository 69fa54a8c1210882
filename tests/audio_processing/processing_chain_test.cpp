#include "audio_processing/processing_chain.h"

#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "audio_processing/audio_processing_flags.h"
#include "audio_processing/level_tap.h"
#include "test_signals.h"

namespace ql::audio_processing {
namespace {

// The recording side of the chain: records what it is handed.
class RecordedState : public CaptureRecordingState {
public:
    bool is_recording() const override { return recording; }
    bool is_microphone_muted() const override { return muted; }
    std::optional<double> get_recording_duration() const override { return duration; }
    std::optional<double> get_active_recording_duration() const override { return duration; }
    // The chunk is stored before the error is returned, so a failed send still leaves a record.
    // The error kind is the same for every failure, which leaves the message text as the one thing
    // that varies.
    Result<void> send_audio_chunk(audio::AudioChunk chunk) override {
        std::lock_guard lock(m);
        chunks.push_back(std::move(chunk));
        if (send_error) return Error{ErrorKind::Closed, *send_error};
        return {};
    }
    void report_error(shared::AudioErrorKind kind) override {
        std::lock_guard lock(m);
        errors.push_back(kind);
    }

    bool recording = true;
    bool muted = false;
    // Becomes the chunk timestamp; an empty value stands for a recording without a start time.
    std::optional<double> duration = 1.5;
    std::optional<std::string> send_error;
    std::mutex m;
    std::vector<audio::AudioChunk> chunks;
    std::vector<shared::AudioErrorKind> errors;
};

class ProcessingChain : public ::testing::Test {
protected:
    void SetUp() override {
        (void)audio_processing::set_audio_processing_flags(false, false, false);
        unsetenv("QUORUMLANE_SKIP_AUDIO_ENHANCEMENT");
    }
    // The same reset runs after the test, so flags and the environment variable don't leak into
    // other suites.
    void TearDown() override { SetUp(); }

    // The device says Input in every case. Whether a stream is treated as microphone or system
    // follows from the type argument, not from the device.
    std::shared_ptr<StreamProcessingContext> configure(std::uint32_t rate, std::uint16_t channels, audio::DeviceType type) {
        auto device = std::make_shared<audio::AudioDevice>(audio::AudioDevice{"Test Device", audio::AudioDeviceType::Input});
        return configure_stream_processing(device, state, rate, channels, type);
    }
    std::shared_ptr<RecordedState> state = std::make_shared<RecordedState>();
};

TEST_F(ProcessingChain, StereoBlockBecomesOneMonoChunkOfMeans) {
    auto c = configure(48000, 2, audio::DeviceType::System);
    std::vector<float> block(960);
    // Odd and even samples differ in sign and size, and the cycle of 7 varies the frames, so a
    // wrong pairing shows. Frame 0 is 0 and 0.25/7, with a mean of about 0.018.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? 0.25f : -0.75f) * float(i % 7) / 7.0f;
    process_captured_audio(*c, block);
    process_captured_audio(*c, block);
    ASSERT_EQ(state->chunks.size(), 2u);
    const auto& chunk = state->chunks[0];
    ASSERT_EQ(chunk.data.size(), 480u);
    for (std::size_t i = 0; i < 480; ++i) ASSERT_FLOAT_EQ(chunk.data[i], (block[2 * i] + block[2 * i + 1]) / 2.0f);
    EXPECT_EQ(chunk.sample_rate, 48000u);
    EXPECT_EQ(chunk.device_type, audio::DeviceType::System);
    EXPECT_EQ(chunk.timestamp, 1.5);
    EXPECT_EQ(state->chunks[0].chunk_id, 0u);
    EXPECT_EQ(state->chunks[1].chunk_id, 1u);
}

TEST_F(ProcessingChain, EmptyBlocksAndTheRecordingFlag) {
    auto at48 = configure(48000, 1, audio::DeviceType::System);
    process_captured_audio(*at48, {});
    // At 48 kHz an empty block still becomes an empty chunk and uses up id 0.
    ASSERT_EQ(state->chunks.size(), 1u);
    EXPECT_TRUE(state->chunks[0].data.empty());
    EXPECT_EQ(at48->chunk_counter.load(), 1u);

    auto at44 = configure(44100, 1, audio::DeviceType::System);
    process_captured_audio(*at44, {});
    // With a converter in the path, an empty block yields no output and nothing is sent, so the
    // count stays at one.
    EXPECT_EQ(state->chunks.size(), 1u);

    state->recording = false;
    state->duration.reset();
    process_captured_audio(*at48, testing::white_noise(480, 0.5f));
    // A block that arrives while not recording is dropped before it takes an id, so the ids have
    // no gap when recording resumes.
    EXPECT_EQ(at48->chunk_counter.load(), 1u);
    state->recording = true;
    process_captured_audio(*at48, testing::white_noise(480, 0.5f));
    EXPECT_EQ(state->chunks.back().timestamp, 0.0);  // no start time yet
}

TEST_F(ProcessingChain, MutedMicrophoneSendsZerosAndPublishesSilence) {
    (void)audio_processing::set_audio_processing_flags(true, true, true);
    auto mic = configure(44100, 1, audio::DeviceType::Microphone);
    auto system = configure(48000, 1, audio::DeviceType::System);
    const auto loud = testing::sine(440.0, 44100.0, 44100, 0.5);
    // Half of the signal is 22,050 samples, exactly 50 blocks of 441. These unmuted blocks fill
    // the converter, the suppressor and the normalizer's delay line with loud audio.
    for (std::size_t at = 0; at < loud.size() / 2; at += 441) process_captured_audio(*mic, std::span(loud).subspan(at, 441));
    state->muted = true;
    // Dropping the unmuted chunks leaves those sent after muting. They must hold exact zeros, so
    // none of the loud audio still held in the stages may come out.
    state->chunks.clear();
    for (std::size_t at = loud.size() / 2; at + 441 <= loud.size(); at += 441)
        process_captured_audio(*mic, std::span(loud).subspan(at, 441));
    auto levels = pipeline_levels_snapshot();
    EXPECT_EQ(levels->microphone_rms, 0.0f);
    EXPECT_EQ(levels->microphone_peak, 0.0f);
    ASSERT_FALSE(state->chunks.empty());
    for (const auto& chunk : state->chunks) {
        EXPECT_EQ(chunk.sample_rate, 48000u);
        for (float x : chunk.data) ASSERT_EQ(x, 0.0f);
    }
    state->chunks.clear();
    // Muting applies to the microphone alone. The system stream shares the same state and still
    // passes its sine, whose level is about 0.35.
    process_captured_audio(*system, testing::sine(440.0, 48000.0, 480, 0.5));
    ASSERT_EQ(state->chunks.size(), 1u);
    EXPECT_GT(testing::rms(state->chunks[0].data), 0.3);
    EXPECT_GT(pipeline_levels_snapshot()->system_rms, 0.3f);
}

// 441-frame blocks at 44.1 kHz: the first produces nothing, since a 512-frame block has not
// gathered; the converted whole stays on the ratio.
TEST_F(ProcessingChain, DeviceRateIsConvertedTo48k) {
    auto c = configure(44100, 1, audio::DeviceType::System);
    ASSERT_TRUE(c->resampler.has_value());
    const auto tone = testing::sine(1000.0, 44100.0, 44100);
    process_captured_audio(*c, std::span(tone).first(441));
    EXPECT_TRUE(state->chunks.empty());
    // The counter moves when a chunk is sent, not when a block arrives, which is what keeps the
    // ids below equal to the chunk index.
    EXPECT_EQ(c->chunk_counter.load(), 0u);
    for (std::size_t at = 441; at < tone.size(); at += 441) process_captured_audio(*c, std::span(tone).subspan(at, 441));
    std::size_t total = 0;
    for (const auto& chunk : state->chunks) {
        EXPECT_EQ(chunk.sample_rate, 48000u);
        total += chunk.data.size();
    }
    // Short by the converter's look-ahead (under 20 ms) and the rest waiting for a block.
    EXPECT_NEAR(double(total), 48000.0, 1500.0);
    // One second of input can't give more than one second of output. Its 44,100 frames fill 86
    // blocks of 512 and leave 68 waiting.
    EXPECT_LE(total, 48000u);
    for (std::size_t i = 0; i < state->chunks.size(); ++i) EXPECT_EQ(state->chunks[i].chunk_id, i);
    // The level tap holds the device-rate samples, before conversion.
    EXPECT_EQ(level_tap_samples().sample_rate, 44100u);
}

TEST_F(ProcessingChain, SendErrorsAreClassified) {
    struct Case {
        const char* text;
        std::optional<shared::AudioErrorKind> reported;
    };
    const Case cases[] = {
        {"Audio pipeline not ready", std::nullopt},
        {"Failed to send audio chunk", shared::AudioErrorKind::ProcessingFailed},
        {"send failed: channel closed", shared::AudioErrorKind::ChannelClosed},
        {"queue full", shared::AudioErrorKind::BufferOverflow},
    };
    // One context serves all rows, so the test also shows that a failed send doesn't stop later
    // blocks from being sent.
    auto c = configure(48000, 1, audio::DeviceType::System);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        // Cleared per row, so the size check below counts the reports of a single send.
        state->errors.clear();
        state->send_error = k.text;
        process_captured_audio(*c, testing::white_noise(480, 0.1f));
        if (k.reported) {
            ASSERT_EQ(state->errors.size(), 1u);
            EXPECT_EQ(state->errors[0], *k.reported);
        } else {
            // A pipeline that isn't ready yet is not treated as an error worth reporting.
            EXPECT_TRUE(state->errors.empty());
        }
    }
}

TEST_F(ProcessingChain, FlagsChooseTheMicrophoneStages) {
    struct Case {
        bool agc, rnnoise, ebu;
        // The variable removes the suppressor alone: with "TRUE" the other two stages remain. "1"
        // and "true" in any case take effect, while "yes" or a trailing space leaves the
        // suppressor in.
        const char* skip;  // nullptr: unset
        bool has_agc, has_suppressor, has_normalizer;
    };
    const Case cases[] = {
        {false, false, false, nullptr, false, false, false},
        {true, true, true, nullptr, true, true, true},
        {true, true, true, "TRUE", true, false, true},
        {false, true, false, "1", false, false, false},
        {false, true, false, "true ", false, true, false},
        {false, true, false, "yes", false, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.agc << k.rnnoise << k.ebu << " skip=" << (k.skip ? k.skip : "unset"));
        (void)audio_processing::set_audio_processing_flags(k.agc, k.rnnoise, k.ebu);
        if (k.skip)
            setenv("QUORUMLANE_SKIP_AUDIO_ENHANCEMENT", k.skip, 1);
        else
            unsetenv("QUORUMLANE_SKIP_AUDIO_ENHANCEMENT");
        auto mic = configure(48000, 1, audio::DeviceType::Microphone);
        // The high-pass filter is on the microphone path whatever the flags say, even with all
        // three off.
        EXPECT_TRUE(mic->high_pass.present());
        EXPECT_EQ(mic->agc.present(), k.has_agc);
        EXPECT_EQ(mic->suppressor.present(), k.has_suppressor);
        EXPECT_EQ(mic->normalizer.present(), k.has_normalizer);
        auto system = configure(48000, 1, audio::DeviceType::System);
        // System audio gets none of the four stages, even in the row that turns every flag on.
        EXPECT_FALSE(system->high_pass.present() || system->agc.present() || system->suppressor.present() ||
                     system->normalizer.present());
    }
}

TEST_F(ProcessingChain, NoiseSuppressionSwitchesOffAtOnce) {
    (void)audio_processing::set_audio_processing_flags(std::nullopt, true, std::nullopt);
    auto mic = configure(48000, 1, audio::DeviceType::Microphone);
    // The suppressor works in frames of 480. These 320 samples wait, and the next 320 make 640, of
    // which 480 come out and 160 stay pending.
    process_captured_audio(*mic, testing::white_noise(320, 0.1f));
    ASSERT_EQ(state->chunks.size(), 1u);
    EXPECT_TRUE(state->chunks[0].data.empty());  // still pending in the suppressor, sent empty
    process_captured_audio(*mic, testing::white_noise(320, 0.1f));
    EXPECT_EQ(state->chunks[1].data.size(), 480u);

    (void)audio_processing::set_audio_processing_flags(std::nullopt, false, std::nullopt);
    process_captured_audio(*mic, testing::white_noise(320, 0.1f));
    // The flag is read again for each block, so this one bypasses the suppressor and keeps its own
    // length; the 160 pending samples are not added to it.
    EXPECT_EQ(state->chunks[2].data.size(), 320u);
    // A stream configured while it was off has no suppressor to switch on.
    auto without = configure(48000, 1, audio::DeviceType::Microphone);
    (void)audio_processing::set_audio_processing_flags(std::nullopt, true, std::nullopt);
    process_captured_audio(*without, testing::white_noise(320, 0.1f));
    // Index 3 because both contexts send to the same recording state.
    EXPECT_EQ(state->chunks[3].data.size(), 320u);
}

}  // namespace
}  // namespace ql::audio_processing
