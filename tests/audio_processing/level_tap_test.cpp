/*
 * Checks the two process-wide stores that the audio path writes and the level monitor reads: the
 * latest level per source, and a bounded buffer of recent samples with one rate. Both keep their
 * content between calls and tests, so each test first publishes what it relies on.
 */
#include "audio_processing/level_tap.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ql::audio_processing {
namespace {

TEST(LevelTap, PublishClampsJudgesActivityAndKeepsTheOtherSource) {
    struct Case {
        float rms, peak;
        float stored_rms, stored_peak;
        bool active;
    };
    // NaN is stored as 1.0 but judged inactive. Activity therefore comes from the value before
    // clamping, where a greater-than comparison with NaN is false.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0004f, 0.001f, 0.0004f, 0.001f, false},
        {0.0006f, 0.002f, 0.0006f, 0.002f, true},
        {1.7f, 2.5f, 1.0f, 1.0f, true},
        {nan, nan, 1.0f, 1.0f, false},
    };
    // Published once before the loop, so every microphone row also proves that it left the system
    // values alone.
    publish_pipeline_level(audio::DeviceType::System, 0.25f, 0.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rms);
        const auto before = unix_time_ms();
        publish_pipeline_level(audio::DeviceType::Microphone, c.rms, c.peak);
        const auto levels = pipeline_levels_snapshot();
        ASSERT_TRUE(levels.has_value());
        EXPECT_EQ(levels->microphone_rms, c.stored_rms);
        EXPECT_EQ(levels->microphone_peak, c.stored_peak);
        EXPECT_EQ(levels->microphone_active, c.active);
        EXPECT_EQ(levels->system_rms, 0.25f);
        EXPECT_EQ(levels->system_peak, 0.5f);
        EXPECT_TRUE(levels->system_active);
        EXPECT_GE(levels->updated_at_ms, before);
    }
    publish_pipeline_level(audio::DeviceType::System, 0.0f, 0.0f);
    // The last row left 1.0 for the microphone, and silence from the system source must not
    // overwrite it.
    EXPECT_EQ(pipeline_levels_snapshot()->microphone_rms, 1.0f);
}

TEST(LevelTap, KeepsTheNewestSamplesAndTheLastRate) {
    std::vector<float> many(20000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = float(i);
    push_level_tap_samples(44100, many);
    auto tap = level_tap_samples();
    ASSERT_EQ(tap.samples.size(), LEVEL_TAP_CAPACITY);
    // Sample i holds i, so the front value equals the number of old samples dropped.
    EXPECT_EQ(tap.samples.front(), float(20000 - LEVEL_TAP_CAPACITY));
    EXPECT_EQ(tap.samples.back(), 19999.0f);
    EXPECT_EQ(tap.sample_rate, 44100u);

    const std::vector<float> few{-1.0f, -2.0f};
    push_level_tap_samples(48000, few);
    tap = level_tap_samples();
    ASSERT_EQ(tap.samples.size(), LEVEL_TAP_CAPACITY);
    // Two new samples push out the two oldest, which moves 19999 from last place to third from the
    // end.
    EXPECT_EQ(tap.samples[LEVEL_TAP_CAPACITY - 3], 19999.0f);
    EXPECT_EQ(tap.samples.back(), -2.0f);
    // One rate covers the whole buffer: the last one pushed, even though older samples came in at
    // 44,100.
    EXPECT_EQ(tap.sample_rate, 48000u);
}

}  // namespace
}  // namespace ql::audio_processing
