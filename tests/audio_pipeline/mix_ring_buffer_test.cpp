#include "audio_pipeline/mix_ring_buffer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/log.h"

namespace ql::audio_pipeline {
namespace {

TEST(MixWindow, SumsAndClipsToUnitRange) {
    struct Case {
        float mic, sys, mixed;
    };
    const Case cases[] = {
        {0.7f, 0.6f, 1.0f}, {-0.9f, -0.9f, -1.0f}, {0.5f, 0.5f, 1.0f}, {0.25f, -0.5f, -0.25f}, {1.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic);
        EXPECT_EQ(mix_window({c.mic}, {c.sys})[0], c.mixed);
    }
    EXPECT_TRUE(std::isnan(mix_window({std::nanf("")}, {0.1f})[0]));
}

TEST(MixRingBuffer, WindowsAtFortyEightKilohertz) {
    MixRingBuffer ring(48000);
    EXPECT_EQ(ring.window(), 28800u);
    EXPECT_EQ(ring.limit(), 230400u);
    EXPECT_EQ(MixRingBuffer(44100).window(), 26460u);
}

TEST(MixRingBuffer, ASourceThatIsStillDeliveringIsWaitedFor) {
    MixRingBuffer ring(48000);
    ring.push_samples(audio::DeviceType::System, std::vector<float>(28000, 0.2f));
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(28800, 0.1f));
    EXPECT_FALSE(ring.mix_sources().has_value());  // no dropout in the loopback's audio
    ring.push_samples(audio::DeviceType::System, std::vector<float>(1000, 0.3f));
    auto pair = ring.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second[27999], 0.2f);
    EXPECT_EQ(pair->second[28799], 0.3f);
    EXPECT_EQ(ring.sys_len(), 200u);
    EXPECT_EQ(ring.mic_len(), 0u);
}

TEST(MixRingBuffer, ASilentOrMissingSourceIsPaddedWithZeros) {
    // Microphone only: without a system stream every window is the microphone's plus silence.
    MixRingBuffer ring(48000);
    ring.set_present(audio::DeviceType::System, false);
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(28799, 0.1f));
    EXPECT_FALSE(ring.mix_sources().has_value());
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(1, 0.1f));
    auto pair = ring.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second, std::vector<float>(28800, 0.0f));

    // A source that stopped contributes what it had, then zeros once it is a grace behind.
    MixRingBuffer stalled(48000);
    stalled.push_samples(audio::DeviceType::System, std::vector<float>(100, 0.5f));
    EXPECT_EQ(stalled.grace(audio::DeviceType::System), 28800u);  // small blocks: one window
    stalled.push_samples(audio::DeviceType::Microphone, std::vector<float>(57599, 0.1f));
    EXPECT_FALSE(stalled.mix_sources().has_value());  // padded up to 28799 only
    stalled.push_samples(audio::DeviceType::Microphone, std::vector<float>(1, 0.1f));
    pair = stalled.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second[99], 0.5f);
    EXPECT_EQ(pair->second[100], 0.0f);

    // A stream that has delivered nothing yet is waited for as long as any burst takes, but
    // no longer: the leading queue never overflows.
    MixRingBuffer late(48000);
    EXPECT_EQ(late.grace(audio::DeviceType::System), 172800u);
    ql::log::Capture capture;
    late.push_samples(audio::DeviceType::Microphone, std::vector<float>(230500, 0.1f));
    EXPECT_FALSE(capture.contains("overflow"));
    std::size_t windows = 0;
    while (auto w = late.mix_sources()) {
        EXPECT_EQ(w->second, std::vector<float>(28800, 0.0f));
        ++windows;
    }
    EXPECT_EQ(windows, 2u);  // (230500 - 172800) / 28800
    EXPECT_EQ(late.mic_len(), 230500u - 2u * 28800u);
}

// The fault this guards against: a microphone delivering 2 s bursts while the loopback runs
// in 20 ms blocks. Padding the microphone while it waited for its burst and then the loopback
// while the burst was worked off appended the two sides (a 46 s recording saved as 80 s of
// tone and silence in turns). Mixed on one time line, every sample holds both sides.
TEST(MixRingBuffer, BurstsAreMixedInTimeNotAppended) {
    struct Case {
        const char* name;
        std::size_t mic_block, sys_block;
        std::size_t pieces = 1;  // a burst handed over in this many pushes at once
    };
    const Case cases[] = {
        {"bursty microphone", 96000, 960},
        {"bursty microphone, burst read in pieces", 96000, 960, 6},
        {"bursty loopback", 960, 96000, 4},
        {"uneven small blocks", 441, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixRingBuffer ring(48000);
        const std::size_t total = 46 * 48000;  // the real time that passes
        std::size_t mic_sent = 0, sys_sent = 0, mixed = 0, wrong = 0;
        auto cut = [&] {
            while (auto w = ring.mix_sources()) {
                for (float x : mix_window(w->first, w->second)) wrong += x != 0.75f;
                mixed += w->first.size();
            }
        };
        // Each source hands over a block once the time it holds has passed.
        for (std::size_t t = 1; t <= total; ++t) {
            if (t - mic_sent == c.mic_block) {
                for (std::size_t i = 0; i < c.pieces; ++i)
                    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(c.mic_block / c.pieces, 0.5f));
                mic_sent = t;
                cut();
            }
            if (t - sys_sent == c.sys_block) {
                for (std::size_t i = 0; i < c.pieces; ++i)
                    ring.push_samples(audio::DeviceType::System, std::vector<float>(c.sys_block / c.pieces, 0.25f));
                sys_sent = t;
                cut();
            }
        }
        while (auto w = ring.take_remaining()) mixed += w->first.size();
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(mixed, std::max(mic_sent, sys_sent));
        EXPECT_GE(mixed, total - std::max(c.mic_block, c.sys_block));
    }
}

TEST(MixRingBuffer, TheTailIsKeptAtTheEnd) {
    MixRingBuffer tail(48000);
    tail.push_samples(audio::DeviceType::Microphone, std::vector<float>(10000, 0.1f));
    tail.push_samples(audio::DeviceType::System, std::vector<float>(5000, 0.2f));
    auto last = tail.take_remaining();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->first.size(), 10000u);
    EXPECT_EQ(last->second.size(), 10000u);
    EXPECT_EQ(last->second[4999], 0.2f);
    EXPECT_EQ(last->second[5000], 0.0f);
    EXPECT_FALSE(tail.take_remaining().has_value());
}

}  // namespace
}  // namespace ql::audio_pipeline

namespace ql::audio_pipeline {
namespace {

// A source on the recording's clock: every `period` samples it hands over what it captured in
// that time, in `pieces` pushes at once; away (no stream) in [away_from, away_to), back on a
// new stream. Each sample holds its capture position + 1, so the mixed windows show where it
// landed; padding is 0.
struct TimedFeed {
    std::size_t period;
    std::size_t pieces = 1;
    std::size_t start = 0;
    std::size_t away_from = SIZE_MAX, away_to = SIZE_MAX;
};

TEST(MixRingBuffer, TimedBlocksLandWhereTheyWereCaptured) {
    constexpr std::size_t RATE = 48000;
    struct Case {
        const char* name;
        TimedFeed mic, sys;
    };
    const Case cases[] = {
        {"bursty microphone handed over in pieces", {RATE, 24}, {480}},
        {"bursty loopback", {480}, {RATE / 2, 6}},
        {"microphone starts late", {960, 1, RATE * 3 / 2}, {480}},
        {"loopback starts late beside a bursty microphone", {RATE, 12}, {441, 1, RATE * 2}},
        {"microphone away for 3 s, back on a new stream", {RATE, 24, 0, 4 * RATE, 7 * RATE}, {480}},
        {"loopback away for 0.3 s, back on a new stream", {960}, {480, 1, 0, 5 * RATE, 5 * RATE + RATE * 3 / 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixRingBuffer ring(RATE);
        const std::size_t total = 12 * RATE;
        std::size_t misplaced = 0, mixed = 0, first_sound = SIZE_MAX;
        std::size_t kept[2] = {0, 0}, sent[2] = {0, 0};
        auto check = [&](const std::pair<std::vector<float>, std::vector<float>>& w) {
            const std::uint64_t at = ring.position() - w.first.size();
            int side = 0;
            for (const auto* samples : {&w.first, &w.second}) {
                for (std::size_t i = 0; i < samples->size(); ++i) {
                    const float v = (*samples)[i];
                    if (v == 0.0f) continue;
                    ++kept[side];
                    first_sound = std::min<std::size_t>(first_sound, mixed + i);
                    misplaced += std::fabs(double(v) - 1.0 - double(at + i)) > 1.0;
                }
                ++side;
            }
            mixed += w.first.size();
        };
        const TimedFeed* feeds[2] = {&c.mic, &c.sys};
        const audio::DeviceType types[2] = {audio::DeviceType::Microphone, audio::DeviceType::System};
        std::size_t chunk_ids[2] = {0, 0};
        for (std::size_t t = 1; t <= total; ++t) {
            for (int side = 0; side < 2; ++side) {
                const TimedFeed& f = *feeds[side];
                if (t <= f.start || (t - f.start) % f.period != 0) continue;
                if (t > f.away_from && t <= f.away_to) {
                    chunk_ids[side] = 0;  // the stream is gone; the next is a new one
                    continue;
                }
                const std::size_t from = std::max(t - f.period, t > f.away_to && t - f.period < f.away_to ? f.away_to : 0);
                std::vector<float> block;
                for (std::size_t p = from; p < t; ++p) block.push_back(float(p + 1));
                sent[side] += block.size();
                const std::size_t piece = (block.size() + f.pieces - 1) / f.pieces;
                for (std::size_t i = 0; i < block.size(); i += piece) {
                    const std::size_t n = std::min(piece, block.size() - i);
                    // Pieces handed over together: each tells only that it ended by now.
                    ring.push_samples(types[side], std::span<const float>(block).subspan(i, n), double(t) / RATE,
                                      chunk_ids[side]++ == 0);
                    while (auto w = ring.mix_sources()) check(*w);
                }
            }
        }
        while (auto w = ring.take_remaining()) check(*w);
        EXPECT_EQ(misplaced, 0u);
        EXPECT_EQ(kept[0], sent[0]);  // nothing captured is lost
        EXPECT_EQ(kept[1], sent[1]);
        EXPECT_EQ(first_sound, 0u);   // the file begins with the first audio captured
        EXPECT_LE(mixed, total);      // no longer than the time that passed
        EXPECT_GE(mixed, total - std::min(c.mic.start, c.sys.start) - RATE);
    }
}

// More audio than time has passed (a source rendering ahead, or a server that held blocks back
// until the stop): it starts with the recording and nothing of it is dropped.
TEST(MixRingBuffer, AudioAheadOfTheClockIsKept) {
    MixRingBuffer ring(48000);
    ring.push_samples(audio::DeviceType::System, std::vector<float>(24000, 0.5f), 0.01, true);
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(96000, 0.25f), 0.025, true);
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(96000, 0.25f), 2.025, false);
    EXPECT_EQ(ring.mic_len(), 192000u);
    std::size_t mic = 0, sys = 0;
    while (auto w = ring.take_remaining()) {
        for (float x : w->first) mic += x == 0.25f;
        for (float x : w->second) sys += x == 0.5f;
    }
    EXPECT_EQ(mic, 192000u);
    EXPECT_EQ(sys, 24000u);
}

}  // namespace
}  // namespace ql::audio_pipeline
