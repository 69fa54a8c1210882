/*
 * Checks two ways of cutting 16 kHz audio at a quiet spot: one returns index ranges over a sample
 * buffer, the other turns a long segment into pieces with their own samples and times. The inputs
 * are mostly a constant loud level with stretches set to zero, so the sample where a cut must fall
 * can be worked out by hand. The tests share no state.
 */
#include "vad/silence_chunking.h"

#include <gtest/gtest.h>

namespace ql::vad {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

std::vector<float> loud(std::size_t n, float level = 0.5f) { return std::vector<float>(n, level); }

void quiet(std::vector<float>& x, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < x.size(); ++i) x[i] = 0.0f;
}

// Fixes the settings that the expected ranges depend on: 16 kHz, 1.0 s of search around the
// target, a 0.2 s window (3,200 samples) and a 0.5 s minimum (8,000 samples). A refused call gives
// an empty list, which equals none of the expected ones.
Ranges chunks(const std::vector<float>& x, double max_s) {
    auto r = split_into_chunks_at_silence(x, 16000, max_s, 1.0, 0.2, 0.5);
    EXPECT_TRUE(r.has_value());
    return r ? *r : Ranges{};
}

TEST(SplitIntoChunksAtSilence, CutsAtTheQuietWindowNearTheTarget) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        double max_s;
        Ranges expected;
    };
    auto quiet_at_28_6 = loud(480000);
    quiet(quiet_at_28_6, 457600 - 1600, 457600 + 1600);  // a quiet 0.2 s window centred at 28.6 s
    // The input lasts 29.3 s. A cut held at the 29.0 s target, sample 464,000, would leave 4,800
    // samples; that is under the 8,000 minimum, so the rest joins the chunk before it and one
    // range comes back.
    auto quiet_late = loud(468800);
    quiet(quiet_late, 464000 - 1600, 468800);  // only quiet from 28.9 s on: centred at 29.0 s or later
    const Case cases[] = {
        {"short input is one chunk", loud(1000), 29.0, {{0, 1000}}},
        {"empty input is one empty chunk", {}, 29.0, {{0, 0}}},
        {"quiet window moves the cut; the 1.4 s rest is its own chunk", quiet_at_28_6, 29.0,
         {{0, 457600}, {457600, 480000}}},
        {"cut past the target is pulled back; a short rest is merged", quiet_late, 29.0, {{0, 468800}}},
        {"constant level: the first window wins", loud(480000), 29.0, {{0, 448000 + 1600}, {449600, 480000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunks(c.samples, c.max_s), c.expected);
    }
}

TEST(SplitIntoChunksAtSilence, ChunksCoverTheInputWithoutGapsAndAZeroMaximumIsRefused) {
    std::vector<float> x(16000 * 100);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    auto r = chunks(x, 7.0);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front().first, 0u);
    EXPECT_EQ(r.back().second, x.size());
    for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].first, r[i - 1].second);
    // A chunk may pass the 7 s maximum by up to the 0.5 s minimum, 8,000 samples, because a
    // shorter rest is merged into it.
    for (const auto& [s, e] : r) EXPECT_LE(e - s, 7u * 16000 + 8000);

    // At 16 kHz, 0.00001 s is 0.16 of a sample, less than the one sample a chunk needs to advance.
    EXPECT_FALSE(split_into_chunks_at_silence(x, 16000, 0.00001, 1.0, 0.2, 0.5).has_value());
    EXPECT_FALSE(split_into_chunks_at_silence(x, 0, 29.0, 1.0, 0.2, 0.5).has_value());
    // A zero window and minimum still advance.
    auto tiny = split_into_chunks_at_silence(std::vector<float>(100, 0.0f), 16000, 0.001, 0.0, 0.0, 0.0);
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(tiny->back().second, 100u);
}

VadSegment segment(std::vector<float> samples, double start_ms, double end_ms) {
    return VadSegment{std::move(samples), start_ms, end_ms, 0.8f};
}

TEST(FindSilenceSplitPoint, PiecesAndTheirTimes) {
    // At most the maximum: one copy.
    auto whole = find_silence_split_point(segment(loud(240000), 1000, 16000), 240000);
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->size(), 1u);
    EXPECT_EQ((*whole)[0].samples.size(), 240000u);

    // A quiet stretch at 14 s: the cut lands at the centre of its first quiet window.
    auto x = loud(400000);
    quiet(x, 224000, 226000);
    auto pieces = find_silence_split_point(segment(x, 0, 25000), 240000);
    ASSERT_TRUE(pieces.has_value());
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0].samples.size(), 224000u + 800u);
    // Sixteen samples make a millisecond, so the cut at sample 224,800 falls at 14,050 ms, and the
    // second piece starts exactly there.
    EXPECT_DOUBLE_EQ((*pieces)[0].end_ms, 224800 / 16.0);
    EXPECT_DOUBLE_EQ((*pieces)[1].start_ms, (*pieces)[0].end_ms);
    EXPECT_DOUBLE_EQ((*pieces)[1].end_ms, 25000.0);
    EXPECT_FLOAT_EQ((*pieces)[1].confidence, 0.8f);
}

TEST(FindSilenceSplitPoint, NoQuietWindowRunsOnWithoutOverlap) {
    // 240,001 loud samples: windows may start only from 192,000 to 236,800 (none may end in the
    // last 1,600); the first wins on ties, cut 192,800; the piece runs 1 s further.
    auto pieces = find_silence_split_point(segment(loud(240001), 0, 15000), 240000);
    ASSERT_TRUE(pieces.has_value());
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0].samples.size(), 192800u + 16000u);
    EXPECT_EQ((*pieces)[1].samples.size(), 240001u - 208800u);
    EXPECT_FALSE(find_silence_split_point(segment(loud(10), 0, 1), 0).has_value());
}

}  // namespace
}  // namespace ql::vad
