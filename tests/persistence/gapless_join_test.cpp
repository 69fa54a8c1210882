// A steady tone through the real encoder and joins: the joined audio.mp4 must play as one
// stream, sample for sample what was fed (within the codec's noise), at stop and when a killed
// recording's checkpoints are joined at the next start.

#include <gtest/gtest.h>

#include "fake_ffmpeg.h"
#include "persistence/checkpoint_recovery.h"
#include "persistence/incremental_audio_saver.h"
#include "support/audio_continuity.h"
#include "support/temp_home.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// `file` holds the first `count` samples of `fed`, gapless, with the length its container states.
void expect_holds(const fs::path& file, const std::vector<float>& fed, std::size_t count) {
    const auto decoded = ql::test::decode_mono(file);
    ASSERT_TRUE(decoded.has_value()) << file;
    ASSERT_GE(decoded->size(), count) << "audio is missing";
    EXPECT_LT(decoded->size() - count, ql::test::AAC_FRAME) << "more than the last frame's padding";
    const std::vector<float> expected(fed.begin(), fed.begin() + long(count));
    const auto unlike = ql::test::windows_unlike(*decoded, expected);
    EXPECT_TRUE(unlike.empty()) << unlike.size() << " windows differ, the first at "
                                << (unlike.empty() ? 0.0 : double(unlike[0]) / ql::test::CONTINUITY_RATE) << " s";
    EXPECT_NEAR(ql::test::container_seconds(file), double(decoded->size()) / ql::test::CONTINUITY_RATE, 0.05);
}

TEST(GaplessCheckpoints, StopAndRecoveryJoinsPlayAsOneStream) {
    ql::test::TempDir dir("ql-gapless");
    const auto meeting = dir / "Tone_2025";
    fs::create_directories(meeting / ".checkpoints");
    auto saver = IncrementalAudioSaver::create(meeting, 48000, ql::test::real_ffmpeg());
    ASSERT_TRUE(saver.has_value());
    const auto tone = ql::test::sine(70 * 48000 + 12345);
    // Blocks of uneven sizes, as capture delivers them: cuts fall inside blocks.
    const std::size_t sizes[] = {4800, 1024, 7331, 480};
    std::size_t fed = 0;
    auto feed_to = [&](std::size_t until) {
        for (std::size_t i = 0; fed < until; ++i) {
            const std::size_t n = std::min(sizes[i % 4], until - fed);
            ASSERT_TRUE(saver->add_chunk(std::vector<float>(tone.begin() + long(fed), tone.begin() + long(fed + n))));
            fed += n;
        }
    };
    ASSERT_NO_FATAL_FAILURE(feed_to(65 * 48000));
    ASSERT_EQ(saver->checkpoint_count(), 2u);
    {
        SCOPED_TRACE("recovery of the checkpoints a kill leaves");
        const auto killed = dir / "Killed_2025";
        fs::create_directories(killed);
        fs::copy(meeting / ".checkpoints", killed / ".checkpoints");
        auto recovered = recover_audio_from_folder(killed.string(), 48000, ql::test::real_ffmpeg());
        ASSERT_TRUE(recovered) << recovered.error().message;
        ASSERT_EQ(recovered->status, "success") << recovered->message;
        const std::size_t saved = fed - saver->buffered_samples();
        EXPECT_GT(saved, fed - 30 * 48000) << "a kill loses at most the last 30 s";
        expect_holds(killed / "audio.mp4", tone, saved);
    }
    SCOPED_TRACE("the join at stop");
    ASSERT_NO_FATAL_FAILURE(feed_to(tone.size()));
    auto joined = saver->finalize();
    ASSERT_TRUE(joined) << joined.error().message;
    expect_holds(*joined, tone, tone.size());
}

}  // namespace
}  // namespace ql::persistence
