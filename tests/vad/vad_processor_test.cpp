/*
 * Tests the processor that takes audio at any nonzero rate, clamps and converts it to 16 kHz, runs
 * it in 480-sample frames and returns finished speech segments. Probabilities come from a script,
 * so the sample values matter only where a test inspects the frames or the conversion. Confidence
 * tells how a segment was closed: 0.9 when the detector found the end, 0.8 when it was split off
 * at 15 s or closed by a flush.
 */
#include "vad/vad_processor.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/log.h"
#include "scripted_probabilities.h"

namespace ql::vad {
namespace {

using testing::ScriptedProbabilities;
using testing::ScriptLog;
using testing::repeat;

// Speech starts at 0.35 and turns silent below 0.25, lower than in the session tests, so scripts
// here keep to 0.1 and 0.9. Failing calls are numbered by model call, which matches the frame
// number only until the first failure.
VadProcessor make(std::uint32_t rate, std::vector<float> script,
                  std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>(),
                  std::vector<std::size_t> failing_calls = {}) {
    auto p = VadProcessor::create(rate, 800, 0.35f, 0.25f,
                                  std::make_unique<ScriptedProbabilities>(std::move(script), log, std::move(failing_calls)));
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
}

// Sends one full frame per call, which holds only for a processor made at 16 kHz; at another rate
// a call would no longer match one script value.
std::vector<VadSegment> feed_frames(VadProcessor& vad, std::size_t frames) {
    std::vector<VadSegment> out;
    std::vector<float> frame(VAD_FRAME_SAMPLES, 0.1f);
    for (std::size_t f = 0; f < frames; ++f) {
        auto got = vad.process(frame);
        EXPECT_TRUE(got.has_value());
        for (auto& s : *got) out.push_back(std::move(s));
    }
    return out;
}

TEST(VadProcessor, FramesFormAcrossCallsAndEmptyInputChangesNothing) {
    auto log = std::make_shared<ScriptLog>();
    auto vad = make(16000, {}, log);
    ASSERT_TRUE(vad.process({}).has_value());
    ASSERT_TRUE(vad.process(std::vector<float>(479, 0.0f)).has_value());
    EXPECT_EQ(log->calls, 0u);
    EXPECT_EQ(vad.buffered_samples(), 479u);
    ASSERT_TRUE(vad.process(std::vector<float>(1, 0.0f)).has_value());
    EXPECT_EQ(log->calls, 1u);
    // The total counts samples that have gone through the model, while the buffered count holds
    // those still waiting for a full frame.
    EXPECT_EQ(vad.total_samples(), 480u);
    EXPECT_EQ(vad.buffered_samples(), 0u);
}

TEST(VadProcessor, OutOfRangeInputIsClampedOnceBeforeTheModel) {
    auto log = std::make_shared<ScriptLog>();
    auto vad = make(16000, {}, log);
    // The capture must exist before the call, or the warning would be missed. Four of the five
    // leading samples are out of range, yet one line is expected for the whole call.
    ql::log::Capture capture;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> input{std::nanf(""), 2.0f, -3.0f, 0.5f, inf};
    input.resize(480, 0.0f);
    ASSERT_TRUE(vad.process(input).has_value());
    ASSERT_EQ(log->frames.size(), 1u);
    const std::vector<float> head(log->frames[0].begin(), log->frames[0].begin() + 5);
    EXPECT_EQ(head, (std::vector<float>{0.0f, 1.0f, -1.0f, 0.5f, 1.0f}));
    std::size_t lines = 0;
    for (const auto& m : capture.messages()) lines += m == "VAD: clamped out-of-range samples";
    EXPECT_EQ(lines, 1u);
}

TEST(VadProcessor, ConversionTo16k) {
    EXPECT_EQ(VadProcessor::convert_to_16k(std::vector<float>(4800, 0.2f), 48000).size(), 1600u);
    // 4,801 / 3 is 1,600.33 and is cut down to 1,600; the odd sample is dropped.
    EXPECT_EQ(VadProcessor::convert_to_16k(std::vector<float>(4801, 0.2f), 48000).size(), 1600u);
    for (float x : VadProcessor::convert_to_16k(std::vector<float>(4800, 1.0f), 48000)) ASSERT_EQ(x, 1.0f);

    std::vector<float> ramp(100);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 100.0f;
    const auto up = VadProcessor::convert_to_16k(ramp, 8000);
    ASSERT_EQ(up.size(), 200u);
    // The last smoothed value is (0.97 + 0.98 + 0.99) / 3 = 0.98. Output 198 falls on input 99;
    // output 199 would fall at 99.5, past the last input, so it repeats that value instead of
    // reading beyond the end.
    const float last_smoothed = (ramp[97] + ramp[98] + ramp[99]) / 3.0f;
    EXPECT_FLOAT_EQ(up[198], last_smoothed);
    EXPECT_FLOAT_EQ(up[199], last_smoothed);
    EXPECT_FLOAT_EQ(up[1], (up[0] + up[2]) / 2.0f);  // halfway between two smoothed samples

    // Nothing of a call's remainder carries into the next: 4801 + 4799 give 1600 + 1599.
    auto log = std::make_shared<ScriptLog>();
    auto vad = make(48000, {}, log);
    ASSERT_TRUE(vad.process(std::vector<float>(4801, 0.0f)).has_value());
    ASSERT_TRUE(vad.process(std::vector<float>(4799, 0.0f)).has_value());
    EXPECT_EQ(vad.total_samples() + vad.buffered_samples(), 1600u + 1599u);
}

TEST(VadProcessor, FortySecondsOfSpeechSplitEvery15Seconds) {
    // 20 frames of silence (speech starts at 600 ms), 40 s of speech (1334 frames), silence.
    std::vector<float> script;
    repeat(script, 20, 0.1f);
    repeat(script, 1334, 0.9f);
    auto vad = make(16000, script);
    auto segments = feed_frames(vad, 20 + 1334 + 40);

    ASSERT_EQ(segments.size(), 3u);
    // The first piece holds the padding and the frames before confirmation too, so it ends
    // 15 s after its padded start.
    EXPECT_EQ(segments[0].samples.size(), 240000u);
    EXPECT_FLOAT_EQ(segments[0].confidence, 0.8f);
    EXPECT_DOUBLE_EQ(segments[0].start_ms, 300.0);
    EXPECT_DOUBLE_EQ(segments[0].end_ms - segments[0].start_ms, 15000.0);
    EXPECT_EQ(segments[1].samples.size(), 240000u);
    EXPECT_FLOAT_EQ(segments[1].confidence, 0.8f);
    EXPECT_DOUBLE_EQ(segments[1].start_ms, segments[0].end_ms);
    EXPECT_DOUBLE_EQ(segments[1].end_ms, segments[1].start_ms + 15000.0);
    // The model's end: the processor's own copy with counter times, up to the ending frame.
    const auto& last = segments[2];
    EXPECT_FLOAT_EQ(last.confidence, 0.9f);
    EXPECT_DOUBLE_EQ(last.start_ms, segments[1].end_ms);
    // Silence begins at frame 1,354 and the 27th silent frame, 1,380, closes the speech. The
    // segment ends where that frame starts, at 41,400 ms, not at the last speech plus 400 ms of
    // padding. From 30,300 ms that is 11.1 s, or 177,600 samples, so no further split is due.
    const std::size_t first_silent = 20 + 1334, ending = first_silent + 26;
    EXPECT_DOUBLE_EQ(last.end_ms, ending * 30.0);
    EXPECT_EQ(last.samples.size(), static_cast<std::size_t>((last.end_ms - last.start_ms) * 16));
    EXPECT_FALSE(vad.in_speech());
}

TEST(VadProcessor, FlushRunsThePaddedRestAndClosesOpenSpeech) {
    auto log = std::make_shared<ScriptLog>();
    auto silent = make(16000, {}, log);
    ASSERT_TRUE(silent.process(std::vector<float>(100, 0.3f)).has_value());
    auto none = silent.flush();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    ASSERT_EQ(log->frames.size(), 1u);
    // Index 99 is the last real sample and index 100 the first zero added to fill the frame.
    EXPECT_EQ(log->frames[0][99], 0.3f);
    EXPECT_EQ(log->frames[0][100], 0.0f);

    std::vector<float> script;
    repeat(script, 20, 0.1f);
    // More speech than the 40 fed frames use, so the frame run by the flush is speech as well and
    // the segment is still open when it closes.
    repeat(script, 100, 0.9f);
    auto speaking = make(16000, script);
    feed_frames(speaking, 40);
    ASSERT_TRUE(speaking.process(std::vector<float>(100, 0.5f)).has_value());
    auto closed = speaking.flush();
    ASSERT_TRUE(closed.has_value());
    ASSERT_EQ(closed->size(), 1u);
    EXPECT_FLOAT_EQ((*closed)[0].confidence, 0.8f);
    EXPECT_DOUBLE_EQ((*closed)[0].start_ms, 300.0);
    EXPECT_DOUBLE_EQ((*closed)[0].end_ms, 41 * 30.0);  // the zero-padded last frame counts
    EXPECT_EQ((*closed)[0].samples.size(), (41 * 30 - 300) * 16u);
    EXPECT_FALSE(speaking.in_speech());
}

TEST(VadProcessor, SegmentsFinishedBeforeAModelFailureAreNotLost) {
    // Speech frames 0-14, the end comes on frame 41; frame 42 fails in the same call.
    std::vector<float> script;
    repeat(script, 15, 0.9f);
    // The script covers frames 0 to 14 and silence follows, so the 27th silent frame is 15 + 26 =
    // 41. The segment is complete just before call 42 fails.
    auto vad = make(16000, script, std::make_shared<ScriptLog>(), {42});
    auto failed = vad.process(std::vector<float>(43 * VAD_FRAME_SAMPLES, 0.1f));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "VAD processing failed: model run failed");
    // A failed call can return only its error, so the finished segment has to wait inside the
    // processor; the next successful call, here the flush, hands it out.
    auto rest = vad.flush();
    ASSERT_TRUE(rest.has_value());
    ASSERT_EQ(rest->size(), 1u);
    EXPECT_FLOAT_EQ((*rest)[0].confidence, 0.9f);
}

TEST(VadProcessor, ZeroRateIsRefused) {
    auto p = VadProcessor::create(0, 800, 0.35f, 0.25f,
                                  std::make_unique<ScriptedProbabilities>(std::vector<float>{},
                                                                          std::make_shared<ScriptLog>()));
    EXPECT_FALSE(p.has_value());
}

}  // namespace
}  // namespace ql::vad
