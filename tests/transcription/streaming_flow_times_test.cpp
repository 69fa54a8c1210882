// The place of every flow line in the saved audio: what the page, transcripts.json and the
// history rows get as audio_start_time / audio_end_time.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "runtime/clock.h"
#include "runtime/events.h"
#include "support/event_capture.h"
#include "transcription/flow_settings.h"
#include "transcription/streaming_flow.h"

namespace ql::transcription {
namespace {

constexpr std::uint32_t TIMES_RATE = 16000;

struct TimedLine {
    std::string text;
    bool is_partial;
    double start;
    double end;
};

// A flow fed with audio the way a session feeds it: 0.1 s chunks stamped with their place.
struct TimesFixture {
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> capture = std::make_shared<test::EventCapture>();
    runtime::ManualClock clock;
    StreamingFlow flow{clock, FlowTranslation{}};
    double position = 0.0;

    TimesFixture() {
        bus.add_sink("main", capture);
        FLOW_PAUSE_SECS = DEFAULT_FLOW_PAUSE_SECS;
    }

    void feed(double seconds, float amplitude) {
        const auto chunk = static_cast<std::size_t>(TIMES_RATE / 10);
        for (auto left = static_cast<std::size_t>(std::lround(seconds * TIMES_RATE)); left > 0;) {
            const std::size_t n = std::min(chunk, left);
            std::vector<float> samples(n);
            for (std::size_t i = 0; i < n; ++i)
                samples[i] = amplitude * static_cast<float>(std::sin(0.17 * static_cast<double>(i)));
            flow.note_audio(samples, TIMES_RATE, position);
            position += static_cast<double>(n) / TIMES_RATE;
            left -= n;
        }
    }
    void speech(double seconds) { feed(seconds, 0.3f); }
    void silence(double seconds) { feed(seconds, 0.0f); }
    void partial(const std::string& text) { flow.on_result(app, text, false, false); }
    void final(const std::string& text) { flow.on_result(app, text, true, true); }

    std::vector<TimedLine> lines(bool finals_only = true) const {
        std::vector<TimedLine> out;
        for (const auto& e : capture->events_named("transcript-update")) {
            const auto j = e.json();
            const bool partial = j.at("is_partial").get<bool>();
            if (finals_only && partial) continue;
            const double start = j.at("audio_start_time").get<double>();
            const double end = j.at("audio_end_time").get<double>();
            EXPECT_NEAR(j.at("duration").get<double>(), end - start, 1e-9);
            out.push_back({j.at("text").get<std::string>(), partial, start, end});
        }
        return out;
    }
};

// Within one 10 ms frame of the voice.
constexpr double FRAME = 0.011;

TEST(StreamingFlowTimes, EachUtteranceIsPlacedAtItsVoiceWhenItsTextComesLate) {
    TimesFixture f;
    f.silence(1.0);
    f.speech(0.5);  // the service shows text after some voice
    f.partial("Good morning");
    f.speech(1.5);
    f.silence(0.8);  // its final comes after the silence that closes the utterance
    f.final("Good morning everyone and welcome to the weekly review.");
    f.silence(1.2);
    f.speech(0.4);
    f.partial("The");
    f.speech(1.1);
    f.silence(1.0);
    f.final("The budget for the next quarter was approved yesterday.");

    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].start, 1.0, FRAME);
    EXPECT_NEAR(lines[0].end, 3.0, FRAME);
    EXPECT_NEAR(lines[1].start, 5.0, FRAME);
    EXPECT_NEAR(lines[1].end, 6.5, FRAME);
    // The partial of the open line already carries its start.
    const auto all = f.lines(false);
    ASSERT_FALSE(all.empty());
    ASSERT_TRUE(all[0].is_partial);
    EXPECT_NEAR(all[0].start, 1.0, FRAME);
}

TEST(StreamingFlowTimes, LinesOfOneStretchOfSpeechFollowEachOther) {
    TimesFixture f;
    f.silence(0.5);
    f.speech(3.0);
    // A final with no partial before it closes as two lines at once; the cumulative text that
    // follows adds a third while the voice goes on.
    f.final("One two three four five six seven eight. Nine ten");
    f.speech(1.0);
    f.silence(0.6);
    f.final("One two three four five six seven eight. Nine ten eleven twelve thirteen fourteen fifteen sixteen.");

    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Nine ten");
    // The two lines of one result share its voice by their words (8 and 2 of 10), end to end.
    EXPECT_NEAR(lines[0].start, 0.5, FRAME);
    EXPECT_NEAR(lines[0].end, 0.5 + 3.0 * 0.8, FRAME);
    EXPECT_DOUBLE_EQ(lines[1].start, lines[0].end);
    EXPECT_NEAR(lines[1].end, 3.5, FRAME);
    EXPECT_DOUBLE_EQ(lines[2].start, lines[1].end);
    EXPECT_NEAR(lines[2].end, 4.5, FRAME);
}

TEST(StreamingFlowTimes, TextWithNoVoiceHeardKeepsAnEstimateAfterTheLastLine) {
    TimesFixture f;
    f.speech(1.0);
    f.final("The first line of the meeting is spoken here.");
    f.silence(9.0);  // too quiet to be taken for voice, yet the service heard words
    f.final("The second line of the meeting is spoken here.");
    f.final("The third line of the meeting is spoken here.");  // at once: nothing more was heard

    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NEAR(lines[0].end, 1.0, FRAME);
    EXPECT_NEAR(lines[1].start, 9.0, FRAME);
    EXPECT_NEAR(lines[1].end, 10.0, FRAME);
    EXPECT_DOUBLE_EQ(lines[2].start, lines[1].end);
    EXPECT_DOUBLE_EQ(lines[2].end, lines[1].end);
}

TEST(StreamingFlowTimes, APlaceComesFromTheChunkNotFromTheOrderOfCalls) {
    // A chunk noted twice (sent again after a reconnect) or out of order changes no time.
    TimesFixture f;
    std::vector<float> voice(TIMES_RATE / 2, 0.3f);
    f.flow.note_audio(voice, TIMES_RATE, 2.0);
    f.flow.note_audio(voice, TIMES_RATE, 2.0);
    f.flow.note_audio(std::vector<float>(TIMES_RATE, 0.0f), TIMES_RATE, 2.5);
    f.final("Something was said in the meeting just now.");
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].start, 2.0, FRAME);
    EXPECT_NEAR(lines[0].end, 2.5, FRAME);
}

}  // namespace
}  // namespace ql::transcription
