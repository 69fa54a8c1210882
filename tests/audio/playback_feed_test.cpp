/*
 * Fills output buffers by hand from small in-memory sample sets and checks both what lands in them
 * and how far the position moves. The stop flag and the position are shared atomics, so a test can
 * set or read them between fills.
 */
#include "audio/playback/playback_feed.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace ql::audio {
namespace {

PlaybackFeed feed(std::vector<float> samples, std::uint16_t channels) {
    return PlaybackFeed{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint64_t>>(0),
                        std::make_shared<const std::vector<float>>(std::move(samples)), channels};
}

std::vector<float> fill(const PlaybackFeed& f, std::size_t n) {
    // The 9.0 prefill is a value no expected buffer holds, so a slot the fill leaves untouched
    // can't pass as silence.
    std::vector<float> buf(n, 9.0f);
    fill_playback_buffer(f, buf);
    return buf;
}

TEST(PlaybackFeed, FramesSilenceAndPosition) {
    auto stereo = feed({0.1f, 0.2f, 0.3f}, 2);
    EXPECT_EQ(fill(stereo, 8), (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.0f, 0.0f}));
    // Position counts output frames, padding included: 8 floats over 2 channels add 4, though the
    // feed held 3 samples.
    EXPECT_EQ(stereo.position->load(), 4u);
    EXPECT_EQ(fill(stereo, 8), std::vector<float>(8, 0.0f));
    EXPECT_EQ(stereo.position->load(), 8u);

    auto mono = feed({0.1f, 0.2f}, 1);
    EXPECT_EQ(fill(mono, 3), (std::vector<float>{0.1f, 0.2f, 0.0f}));

    auto half = feed({1.0f, 2.0f, 3.0f, 4.0f}, 2);
    EXPECT_EQ(fill(half, 5), (std::vector<float>{1.0f, 1.0f, 2.0f, 2.0f, 3.0f}));
    EXPECT_EQ(half.position->load(), 3u);  // the half frame counts as a frame

    EXPECT_TRUE(fill(half, 0).empty());
    EXPECT_EQ(half.position->load(), 3u);
}

TEST(PlaybackFeed, StopAndZeroChannelsWriteSilenceWithoutMoving) {
    for (std::uint16_t channels : {0, 1, 2}) {
        SCOPED_TRACE(channels);
        auto f = feed({0.5f, 0.5f, 0.5f}, channels);
        f.position->store(1);
        // With zero channels the flag stays down, so the channel count alone has to bring the
        // silence.
        if (channels != 0) f.stop_flag->store(true);
        EXPECT_EQ(fill(f, 4), std::vector<float>(4, 0.0f));
        EXPECT_EQ(f.position->load(), 1u);
    }
}

TEST(PlaybackFeed, ErrorsAreLoggedOnly) {
    log::Capture logs;
    log_playback_stream_error("underrun");
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"WAV playback stream error: underrun"});
}

}  // namespace
}  // namespace ql::audio
