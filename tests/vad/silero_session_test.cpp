/*
 * Drives a streaming speech detector with scripted probabilities instead of a model, so the frame
 * on which each start or end event fires is exact. A script gives one value per 30 ms frame; the
 * feeding helper sends numbered samples and notes which frame raised which event. Because the
 * samples are numbered, the audio inside an end event shows where it was taken from. Other tests
 * cover partial frames, the bound on idle buffering and the retry of a frame whose model run
 * failed.
 */
#include "vad/silero_session.h"

#include <gtest/gtest.h>

#include "scripted_probabilities.h"
#include "vad/vad_processor.h"

namespace ql::vad {
namespace {

using testing::ScriptedProbabilities;
using testing::ScriptLog;
using testing::repeat;

// 30 ms at 16 kHz. The frame numbers and times expected below rest on this size.
constexpr std::size_t FRAME = 480;

struct Fired {
    std::size_t frame;
    SpeechTransition event;
};

// Feeds `frames` frames whose samples carry their absolute index, one frame per call.
std::vector<Fired> feed(SileroSession& session, std::size_t frames, std::uint64_t& next_sample) {
    std::vector<Fired> fired;
    for (std::size_t f = 0; f < frames; ++f) {
        std::vector<float> frame(FRAME);
        // A float holds whole numbers exactly up to 16,777,216. The longest run here, 2,060
        // frames, ends below 988,800, so a sample can be compared with its index without rounding.
        for (auto& x : frame) x = static_cast<float>(next_sample++);
        auto events = session.process(frame);
        EXPECT_TRUE(events.has_value());
        if (!events) break;
        // The counter already stands past this frame, hence the minus one: after the first frame
        // 480 / 480 - 1 gives 0.
        for (auto& e : *events) fired.push_back({static_cast<std::size_t>(next_sample / FRAME - 1), std::move(e)});
    }
    return fired;
}

// Speech starts at a probability of 0.5 and counts as silent below 0.35; scripts use 0.4 to land
// between the two. Pass a log only when the test needs to see the calls or frames.
SileroSession make_session(std::vector<float> script, std::uint32_t redemption_ms = 800,
                   std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>()) {
    auto s = SileroSession::create(processor_session_config(redemption_ms, 0.5f, 0.35f),
                                   std::make_unique<ScriptedProbabilities>(std::move(script), log));
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

TEST(SileroSession, RefusesRatesOtherThan8kAnd16k) {
    for (std::uint32_t rate : {44100u, 48000u, 0u}) {
        SCOPED_TRACE(rate);
        auto s = SileroSession::create(SileroConfig{.sample_rate = rate},
                                       std::make_unique<ScriptedProbabilities>(std::vector<float>{},
                                                                               std::make_shared<ScriptLog>()));
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().message, "Unsupported sample rate, use 8000 or 16000!");
    }
}

TEST(SileroSession, StartAndEndAtTheFramesAndTimesOfTheStateMachine) {
    // Frames 0-19 silence, 20-49 speech, then silence. Frame f starts at f * 30 ms.
    std::vector<float> script;
    repeat(script, 20, 0.1f);
    repeat(script, 30, 0.9f);
    repeat(script, 40, 0.1f);
    auto session = make_session(script);
    std::uint64_t next = 0;
    auto fired = feed(session, 90, next);

    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].frame, 29u);  // the tenth speech frame confirms (270 ms > 250 ms)
    EXPECT_EQ(std::get<SpeechStart>(fired[0].event).timestamp_ms, 300u);  // 600 ms - 300 ms padding

    // First silent frame 50 (1500 ms); the 27th silent frame (76) makes 810 ms > 800 ms.
    EXPECT_EQ(fired[1].frame, 76u);
    const auto& end = std::get<SpeechEnd>(fired[1].event);
    EXPECT_EQ(end.start_timestamp_ms, 300u);
    // The end is the first silent frame plus 400 ms of padding, 1500 + 400, and not the time of
    // frame 76, where the event fires. It is exclusive: the last sample carried is number 30,399.
    EXPECT_EQ(end.end_timestamp_ms, 1900u);
    ASSERT_EQ(end.samples.size(), (1900u - 300u) * 16u);
    EXPECT_EQ(end.samples.front(), 300.0f * 16);
    EXPECT_EQ(end.samples.back(), 1900.0f * 16 - 1);
    EXPECT_FALSE(session.speech_open());
}

TEST(SileroSession, ShortBlipsHoveringAndEarlySpeech) {
    struct Case {
        const char* name;
        std::vector<float> script;
        std::size_t frames;
        std::vector<std::size_t> start_frames;  // frames raising SpeechStart
        std::vector<std::uint64_t> start_ms;
        std::size_t ends;
    };
    // One frame above the upper threshold opens a candidate, and the 0.4 frames after it count
    // towards confirmation, so the start fires on frame 9. Its time would be 0 - 300 ms and is
    // held at 0.
    std::vector<float> hover{0.9f};
    repeat(hover, 200, 0.4f);  // between the thresholds: keeps the speech, resets the silence run
    // Speech begins on frame 3, at 90 ms, and is confirmed nine frames later on frame 12. The
    // padding would reach back to -210 ms, so the start is held at 0.
    std::vector<float> early;
    repeat(early, 3, 0.1f);
    repeat(early, 12, 0.9f);
    // The 0.2 on frame 3 discards the candidate from frame 0. Counting begins again at frame 4, so
    // the start fires on frame 13; had the first candidate survived, it would fire on frame 9.
    std::vector<float> broken{0.9f, 0.9f, 0.9f, 0.2f};
    repeat(broken, 10, 0.9f);
    std::vector<float> quiet_mid{0.4f, 0.4f, 0.4f};  // never starts a candidate
    const Case cases[] = {
        {"one frame above, one below: nothing", {0.9f, 0.1f}, 30, {}, {}, 0},
        {"hovering between the thresholds never ends", hover, 200, {9}, {0}, 0},
        {"speech in the first 300 ms starts at 0", early, 20, {12}, {0}, 0},
        {"a silent frame drops an unconfirmed candidate", broken, 20, {13}, {0}, 0},
        {"between thresholds does not start speech", quiet_mid, 20, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = make_session(c.script);
        std::uint64_t next = 0;
        auto fired = feed(session, c.frames, next);
        std::vector<std::size_t> frames;
        std::vector<std::uint64_t> starts;
        std::size_t ends = 0;
        for (auto& f : fired) {
            if (auto* s = std::get_if<SpeechStart>(&f.event)) {
                frames.push_back(f.frame);
                starts.push_back(s->timestamp_ms);
            } else {
                ++ends;
            }
        }
        EXPECT_EQ(frames, c.start_frames);
        EXPECT_EQ(starts, c.start_ms);
        EXPECT_EQ(ends, c.ends);
    }
}

// The silence run includes the current frame: 16 silent frames make 480 ms, which is not enough,
// and the 17th makes 510 ms > 500 ms. Silence begins at frame 15, so the end fires on frame 31.
TEST(SileroSession, RedemptionOf500EndsOnThe17thSilentFrame) {
    std::vector<float> script;
    repeat(script, 15, 0.9f);
    auto session = make_session(script, 500);
    std::uint64_t next = 0;
    auto fired = feed(session, 40, next);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].frame, 15u + 16u);
    EXPECT_EQ(std::get<SpeechEnd>(fired[1].event).end_timestamp_ms, 15u * 30u + 400u);
}

TEST(SileroSession, PartialFramesWaitForTheirRest) {
    auto log = std::make_shared<ScriptLog>();
    auto session = make_session({}, 800, log);
    std::vector<float> part(479, 0.25f);
    ASSERT_TRUE(session.process(part).has_value());
    EXPECT_EQ(log->calls, 0u);
    ASSERT_TRUE(session.process(std::vector<float>{0.5f}).has_value());
    ASSERT_EQ(log->calls, 1u);
    EXPECT_EQ(log->frames[0].size(), FRAME);
    EXPECT_EQ(log->frames[0].back(), 0.5f);
}

TEST(SileroSession, IdleAudioIsBoundedToThePaddingAndOneFrame) {
    auto session = make_session({});
    std::uint64_t next = 0;
    feed(session, 2000, next);  // 60 s of silence
    EXPECT_LE(session.buffered_samples(), 300u * 16u + FRAME);

    // Speech after the long silence still gets its full pre-speech padding.
    std::vector<float> script;
    repeat(script, 2000, 0.1f);
    repeat(script, 20, 0.9f);
    auto again = make_session(script);
    // The new session counts time from zero, so the sample numbers must restart too; otherwise the
    // first sample would no longer equal the start time times 16.
    next = 0;
    auto fired = feed(again, 2060, next);
    ASSERT_EQ(fired.size(), 2u);
    const auto& end = std::get<SpeechEnd>(fired[1].event);
    EXPECT_EQ(end.start_timestamp_ms, 2000u * 30u - 300u);
    EXPECT_EQ(end.samples.front(), static_cast<float>(end.start_timestamp_ms * 16));
    EXPECT_EQ(end.samples.size(), (end.end_timestamp_ms - end.start_timestamp_ms) * 16);
}

TEST(SileroSession, AFailedFrameRunsAgainAtTheNextCall) {
    auto log = std::make_shared<ScriptLog>();
    auto session = SileroSession::create(processor_session_config(800, 0.5f, 0.35f),
                                         std::make_unique<ScriptedProbabilities>(std::vector<float>{}, log, std::vector<std::size_t>{1}));
    ASSERT_TRUE(session.has_value());
    std::vector<float> two(2 * FRAME);
    for (std::size_t i = 0; i < two.size(); ++i) two[i] = static_cast<float>(i);
    auto failed = session->process(two);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "model run failed");
    // Only the first frame counts as processed. The second stays buffered, so the caller must not
    // send it again; even an empty call is enough to run it.
    EXPECT_EQ(session->processed_samples(), FRAME);

    ASSERT_TRUE(session->process({}).has_value());
    EXPECT_EQ(session->processed_samples(), 2 * FRAME);
    // The log skips failed calls, so two entries mean that each frame reached the model
    // successfully once.
    ASSERT_EQ(log->frames.size(), 2u);
    EXPECT_EQ(log->frames[1].front(), static_cast<float>(FRAME));  // the failed frame, not a new one
}

}  // namespace
}  // namespace ql::vad
