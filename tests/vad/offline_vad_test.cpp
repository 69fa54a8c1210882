/*
 * Runs offline speech detection over silent samples, with scripted probabilities deciding where
 * speech is, so the audio content does not matter. The tests follow progress reports, cancelling
 * and the segments returned, for a whole buffer and for a reader that hands out pieces. Reports
 * collects what the progress callback receives, and an atomic flag carries the cancel into the
 * run.
 */
#include "vad/offline_vad.h"

#include <gtest/gtest.h>

#include "scripted_probabilities.h"

namespace ql::vad {
namespace {

using testing::ScriptedProbabilities;
using testing::ScriptLog;
using testing::repeat;

struct Reports {
    std::vector<double> fractions;
    std::vector<std::string> messages;
};

// The callback keeps a reference to reports, which must outlive the run. A null flag means the run
// cannot be cancelled.
VadProgressContext context(Reports& reports, const std::atomic<bool>* cancelled = nullptr) {
    return {[&reports](double f, const std::string& m) {
                reports.fractions.push_back(f);
                reports.messages.push_back(m);
            },
            cancelled};
}

std::unique_ptr<SpeechProbabilitySource> script(std::vector<float> s = {}) {
    return std::make_unique<ScriptedProbabilities>(std::move(s), std::make_shared<ScriptLog>());
}

TEST(RunVadWithCancel, ProgressInFivePercentStepsOverLongInput) {
    // Speech for 2 s early on, so the count in the messages moves.
    std::vector<float> s;
    repeat(s, 20, 0.1f);
    repeat(s, 70, 0.9f);
    Reports reports;
    // One sample more than 60 s at 16 kHz, which is just enough for progress to be reported;
    // exactly 960000 samples below give none.
    auto got = run_vad_with_cancel(std::vector<float>(960001, 0.0f), 16000, 800, std::nullopt, context(reports),
                                   script(s));
    ASSERT_TRUE(got.has_value());
    // The values fit sixths of the input cut down to whole percents: 480000 of 960001 is just
    // under half, hence 0.49.
    EXPECT_EQ(reports.fractions, (std::vector<double>{0.16, 0.33, 0.49, 0.66, 0.83, 0.99}));
    EXPECT_EQ(reports.messages.front(), "Detecting speech segments... 16% (1 found)");
    EXPECT_EQ(got->size(), 1u);

    Reports none;
    ASSERT_TRUE(run_vad_with_cancel(std::vector<float>(960000, 0.0f), 16000, 800, std::nullopt, context(none),
                                    script()).has_value());
    EXPECT_TRUE(none.fractions.empty());
}

TEST(RunVadWithCancel, CancelIsNoticedAtTheFirstReport) {
    std::atomic<bool> cancelled{true};
    Reports reports;
    auto got = run_vad_with_cancel(std::vector<float>(960001, 0.0f), 16000, 800, std::pair{0.5f, 0.35f},
                                   context(reports, &cancelled), script());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "VAD processing cancelled");
    EXPECT_EQ(got.error().kind, ErrorKind::Cancelled);
    // The flag was set before the run, yet the first report still goes out before the run ends.
    EXPECT_EQ(reports.fractions, std::vector<double>{0.16});
}

// An hour read piece by piece: a cancel that comes during the first piece ends the run right
// after it, not at the next report 3 minutes of audio later.
TEST(RunVadWithCancel, CancelDuringAPieceEndsTheRunAfterIt) {
    constexpr std::uint64_t HOUR = 3600ull * 16000;
    std::atomic<bool> cancelled{false};
    const std::vector<float> zeros(16000 * 10, 0.0f);
    std::size_t reads = 0;
    const SampleReader read = [&](std::size_t count) {
        ++reads;
        cancelled = true;
        // The span points into zeros, which outlives the run, and holds 10 s at most even if more
        // is asked for.
        return std::span<const float>(zeros.data(), std::min(count, zeros.size()));
    };
    Reports reports;
    auto got = run_vad_with_cancel(read, HOUR, 16000, 800, std::nullopt, context(reports, &cancelled), script());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(reads, 1u);
    // Ten seconds of an hour is under 0.3 percent, too little for a report.
    EXPECT_TRUE(reports.fractions.empty());
}

TEST(RunVadWithCancel, ShortInputEndsOpenSpeechAtTheEnd) {
    std::vector<float> s;
    repeat(s, 10, 0.1f);
    repeat(s, 100, 0.9f);
    Reports reports;
    auto got = run_vad_with_cancel(std::vector<float>(16000 * 2, 0.0f), 16000, 800, std::nullopt, context(reports),
                                   script(s));
    ASSERT_TRUE(got.has_value());
    // Speech is still going on when the samples run out, and it is closed there rather than lost.
    ASSERT_EQ(got->size(), 1u);
    // The script's speech probability is 0.9, so the confidence is not simply taken from it.
    EXPECT_FLOAT_EQ((*got)[0].confidence, 0.8f);
    EXPECT_TRUE(reports.fractions.empty());
}

}  // namespace
}  // namespace ql::vad
