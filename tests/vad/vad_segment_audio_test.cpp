// The audio a segment carries against the times it claims, across the ways a segment is
// closed, model failures and long open speech.
#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of live heap bytes (freed blocks waiting in its quarantine do not
// count); its header is not installed with this compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include "scripted_probabilities.h"
#include "vad/vad_processor.h"

namespace ql::vad {
namespace {

using testing::ScriptedProbabilities;
using testing::ScriptLog;
using testing::repeat;

constexpr std::size_t BLOCK = 9600;  // 600 ms at 16 kHz, as the mixing pipeline feeds it

// Every sample tells where it came from, so a segment's first sample shows its true start.
std::vector<float> ramp(std::size_t frames) {
    std::vector<float> x(frames * VAD_FRAME_SAMPLES);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 2e-6f;
    return x;
}

struct Run {
    std::vector<VadSegment> segments;
    std::size_t errors = 0;
};

// Feeds the input in pipeline-sized blocks (a failed call is skipped over, as the pipeline
// does), then optionally flushes.
Run run(const std::vector<float>& input, std::vector<float> script, std::vector<std::size_t> failing_calls,
        bool flush) {
    auto vad = VadProcessor::create(16000, 800, 0.35f, 0.25f,
                                    std::make_unique<ScriptedProbabilities>(std::move(script),
                                                                            std::make_shared<ScriptLog>(),
                                                                            std::move(failing_calls)));
    EXPECT_TRUE(vad.has_value());
    Run out;
    auto take = [&](Result<std::vector<VadSegment>> got) {
        if (!got) {
            ++out.errors;
            return;
        }
        for (auto& s : *got) out.segments.push_back(std::move(s));
    };
    for (std::size_t at = 0; at < input.size(); at += BLOCK)
        take(vad->process(std::span<const float>(input).subspan(at, std::min(BLOCK, input.size() - at))));
    if (flush) take(vad->flush());
    return out;
}

std::vector<float> speech_script(std::size_t silent_frames, std::size_t speech_frames) {
    std::vector<float> script;
    repeat(script, silent_frames, 0.1f);
    repeat(script, speech_frames, 0.9f);
    return script;
}

TEST(VadSegmentAudio, TheAudioIsTheSpanTheTimesClaim) {
    struct Case {
        const char* name;
        std::size_t input_frames;    // 30 ms each
        std::size_t speech_frames;  // from 0.6 s
        bool flush;
        float confidence;
        double end_ms;
    };
    const Case cases[] = {
        {"speech 0.6-3.0 s closed by the model", 200, 80, false, 0.9f, 3000.0 + 400.0},
        {"first piece of a 20 s utterance", 834, 667, false, 0.8f, 300.0 + 15000.0},
        {"speech still open at a flush", 67, 200, true, 0.8f, 2010.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = ramp(c.input_frames);
        const auto got = run(input, speech_script(20, c.speech_frames), {}, c.flush);
        ASSERT_FALSE(got.segments.empty());
        const auto& s = got.segments.front();
        EXPECT_FLOAT_EQ(s.confidence, c.confidence);
        EXPECT_DOUBLE_EQ(s.start_ms, 300.0);  // 300 ms of padding before the onset at 600 ms
        EXPECT_DOUBLE_EQ(s.end_ms, c.end_ms);
        ASSERT_EQ(s.samples.size(), static_cast<std::size_t>(std::llround((s.end_ms - s.start_ms) * 16)));
        const auto from = input.begin() + std::llround(s.start_ms * 16);
        EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.end(), from));
    }
}

TEST(VadSegmentAudio, ModelFailuresLeaveTimesAndAudioAlone) {
    // A 21 s utterance (a split, then the model's end) and a short one after it.
    auto script = speech_script(20, 700);
    repeat(script, 100, 0.1f);
    repeat(script, 50, 0.9f);
    const auto input = ramp(940);
    const auto clean = run(input, script, {}, true);
    // Failures while idle, inside the first piece and after the split.
    const auto failing = run(input, script, {5, 300, 800}, true);
    EXPECT_EQ(clean.errors, 0u);
    EXPECT_EQ(failing.errors, 3u);
    ASSERT_EQ(clean.segments.size(), 3u);
    ASSERT_EQ(failing.segments.size(), clean.segments.size());
    for (std::size_t i = 0; i < clean.segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(failing.segments[i].start_ms, clean.segments[i].start_ms);
        EXPECT_DOUBLE_EQ(failing.segments[i].end_ms, clean.segments[i].end_ms);
        EXPECT_EQ(failing.segments[i].samples, clean.segments[i].samples);
    }
}

std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(VadSegmentAudio, AnHourOfSoundBetweenTheThresholdsKeepsMemoryFlat) {
    // Confirmed speech, then a steady sound whose probability never falls below the negative
    // threshold: the speech never ends by itself.
    auto script = speech_script(20, 10);
    repeat(script, 120000, 0.3f);
    auto log = std::make_shared<ScriptLog>();
    log->keep_frames = false;
    auto vad = VadProcessor::create(16000, 800, 0.35f, 0.25f,
                                    std::make_unique<ScriptedProbabilities>(script, log));
    ASSERT_TRUE(vad.has_value());
    const std::vector<float> block(BLOCK, 0.2f);
    std::size_t pieces = 0, most_session = 0, most_speech = 0, heap_at_half = 0;
    for (std::size_t call = 0; call < 6000; ++call) {  // one hour
        auto got = vad->process(block);
        ASSERT_TRUE(got.has_value());
        pieces += got->size();
        most_session = std::max(most_session, vad->session_buffered_samples());
        most_speech = std::max(most_speech, vad->speech_samples_held());
        if (call == 3000) heap_at_half = heap_in_use();
    }
    EXPECT_TRUE(vad->in_speech());
    EXPECT_EQ(pieces, 239u);  // every 15 s from 0.3 s
    EXPECT_LE(most_session, FORCE_SPLIT_SAMPLES + 16000);
    EXPECT_LE(most_speech, FORCE_SPLIT_SAMPLES);
    const std::size_t heap_now = heap_in_use();
    EXPECT_LT(heap_now > heap_at_half ? heap_now - heap_at_half : 0, 8u << 20);

    // The end hands out the last pieces only, not the whole hour again.
    auto end = vad->process(std::vector<float>(2 * 16000, 0.0f));
    ASSERT_TRUE(end.has_value());
    ASSERT_FALSE(end->empty());
    EXPECT_FLOAT_EQ(end->back().confidence, 0.9f);
    for (const auto& s : *end) EXPECT_LE(s.samples.size(), FORCE_SPLIT_SAMPLES);
}

}  // namespace
}  // namespace ql::vad
