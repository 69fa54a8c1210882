/*
 * Checks conversion to 16 kHz mono from both sides: the range arithmetic and failure handling with
 * a counting fake, and the sound of the joins with the real sinc resampler. Input of up to
 * 14,400,000 samples at 48 kHz goes through the resampler in one call; longer input is split into
 * overlapping chunks whose outputs are trimmed and joined. A failing chunk discards that route and
 * the whole input is resampled again in one pass.
 */
#include "audio_files/resample_parallel.h"

#include <atomic>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "audio_processing/resampler.h"
#include "common/log.h"

namespace ql::audio_files {
namespace {

// Keeps every third sample: a cheap stand-in with the real one's length, so the tests can
// count and fail chunks without resampling hundreds of millions of samples.
struct CountingResampler {
    // fn() copies this struct into the lambda, so the counter is shared through a pointer; a plain
    // member would count in the copy and leave the test reading 0.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::size_t fail_at_start = std::numeric_limits<std::size_t>::max();  // chunk whose first sample index fails
    // Start of the full input buffer, from which a chunk's first index is found by pointer
    // subtraction. Null turns the scripted failure off; otherwise the spans must point into this
    // same buffer.
    const float* base = nullptr;

    ChunkResampler fn() const {
        return [*this](std::span<const float> in, std::uint32_t from, std::uint32_t to) -> Result<std::vector<float>> {
            ++*calls;
            if (base && static_cast<std::size_t>(in.data() - base) == fail_at_start)
                return Error{ErrorKind::Internal, "scripted failure"};
            std::vector<float> out;
            // The integer step is 3 for 48000 to 16000, so a chunk of n samples gives n / 3
            // rounded up. The source rate must not be below the target, or the step is 0 and the
            // loop does not end.
            for (std::size_t i = 0; i < in.size(); i += from / to) out.push_back(in[i]);
            return out;
        };
    }
};

TEST(ResampleParallel, AtTheTargetRateOnlyNormalisesAndSanitises) {
    log::Capture logs;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The peak is taken from the finite samples, here 2.0, and divides them: 0.5 becomes 0.25 and
    // -2.0 becomes -1.0. NaN and infinity turn into 0 instead of spoiling the scale.
    auto out = resample_parallel({.samples = {0.5f, -2.0f, nan, inf, 1.0f}, .sample_rate = 16000, .channels = 1});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<float>{0.25f, -1.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_TRUE(logs.contains("Audio samples exceed valid range (max: 2.000), normalizing..."));

    // Each left and right pair is averaged into one mono sample: (0.2 + 0.4) / 2 = 0.3.
    auto stereo = resample_parallel({.samples = {0.2f, 0.4f, -0.6f, 0.0f}, .sample_rate = 16000, .channels = 2});
    ASSERT_TRUE(stereo.has_value());
    EXPECT_EQ(stereo->size(), 2u);
    EXPECT_FLOAT_EQ((*stereo)[0], 0.3f);
}

TEST(ResampleParallel, RefusesRateZeroAndReportsResamplerFailure) {
    auto zero = resample_parallel({.samples = {0.1f}, .sample_rate = 0, .channels = 1});
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message, "Cannot resample audio with a sample rate of 0");

    auto failing = [](std::span<const float>, std::uint32_t, std::uint32_t) -> Result<std::vector<float>> {
        return Error{ErrorKind::Internal, "no converter"};
    };
    auto r = resample_parallel({.samples = std::vector<float>(100, 0.1f), .sample_rate = 48000, .channels = 1},
                               {.resample = failing});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "no converter");
}

TEST(ResampleParallel, ChunkRangesAndOverlap) {
    // Chunks start every 60 s (2,880,000 samples) and run 4,800 samples into the next one. The one
    // sample past 300 s opens a sixth range that the fifth already covers, and the ends are
    // clamped to the input length.
    const auto ranges = chunk_ranges(14'400'001, 48000);
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {
        {0, 2'884'800},          {2'880'000, 5'764'800},  {5'760'000, 8'644'800},
        {8'640'000, 11'524'800}, {11'520'000, 14'400'001}, {14'400'000, 14'400'001},
    };
    ASSERT_EQ(ranges.size(), expected.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].start, expected[i].first);
        EXPECT_EQ(ranges[i].end, expected[i].second);
    }
    EXPECT_TRUE(chunk_ranges(5, 0).empty());
}

TEST(ResampleParallel, ThresholdChunkFailureAndJoin) {
    struct Case {
        std::size_t n;
        int calls;
    };
    for (const Case c : {Case{14'400'000, 1}, Case{14'400'001, 6}}) {
        SCOPED_TRACE(c.n);
        CountingResampler fake;
        auto out = resample_parallel({.samples = std::vector<float>(c.n, 0.5f), .sample_rate = 48000, .channels = 1},
                                     {.resample = fake.fn()});
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(fake.calls->load(), c.calls);
        // Six chunks joined: each overlap of 4,800 input samples gives 1,600 output samples.
        EXPECT_EQ(out->size(), (c.n + 2) / 3);
    }

    // The second chunk fails: one warning naming it, then one pass over everything.
    std::vector<float> input(14'400'001);
    // Peaks at 0.999, so no normalising takes place and the result can be compared with a pass
    // over the raw input. The changing values would also expose a join that is off by a sample.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 1000) / 1000.0f;
    log::Capture logs;
    DecodedAudio audio{.samples = input, .sample_rate = 48000, .channels = 1};
    CountingResampler fake;
    fake.fail_at_start = 2'880'000;
    // Read before the move below; moving the vector hands over its buffer, so the address stays
    // valid.
    fake.base = audio.samples.data();  // mono input keeps this buffer
    auto out = resample_parallel(std::move(audio), {.resample = fake.fn()});
    ASSERT_TRUE(out.has_value());
    auto one_pass = CountingResampler{}.fn()(input, 48000, 16000);
    EXPECT_EQ(*out, *one_pass);
    std::size_t warnings = 0;
    for (const auto& l : logs.lines())
        if (l.level == log::Level::Warn && l.message.starts_with("Resampling failed on chunk")) {
            ++warnings;
            EXPECT_EQ(l.message,
                      "Resampling failed on chunk 2/6: scripted failure, falling back to single-pass sinc resampler");
        }
    EXPECT_EQ(warnings, 1u);
}

TEST(ResampleParallel, ChunkedMatchesOnePass) {
    // Two chunks at 8 kHz: the output overlap is 1,600 samples here as at 48 kHz. (Short, as the
    // resampler's output growth is slow under the address sanitizer.)
    constexpr std::uint32_t rate = 8000;
    // 65 s is 520,000 samples, split into 0 to 480,800 and 480,000 to 520,000.
    std::vector<float> input(static_cast<std::size_t>(rate) * 65);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        input[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 1234 * t));
    }
    auto chunked = resample_chunked(input, rate);
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(chunked));
    const auto& joined = std::get<std::vector<float>>(chunked);
    auto whole = audio_processing::resample_sinc(input, rate, 16000);
    ASSERT_TRUE(whole.has_value());
    // Rounding at the chunk edges may shift the length slightly, so the comparison below runs over
    // the shorter of the two.
    ASSERT_NEAR(static_cast<double>(joined.size()), static_cast<double>(whole->size()), 2.0);
    float worst = 0.0f;
    for (std::size_t i = 0; i < std::min(joined.size(), whole->size()); ++i)
        worst = std::max(worst, std::fabs(joined[i] - (*whole)[i]));
    EXPECT_LE(worst, 1e-3f);
}

}  // namespace
}  // namespace ql::audio_files
