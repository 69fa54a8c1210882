/*
 * Checks which text values count as set for the skip switch, and how the shared audio flags change
 * and report themselves. The setter takes three optional values, the getters read the result back,
 * and the flags outlive a single call, so the second case clears all three before and after its
 * work.
 */
#include "audio_processing/processing_flags.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace ql::audio {
namespace {

TEST(SkipAudioEnhancement, OnlyOneAndTrueInAnyCase) {
    struct Case {
        const char* value;
        bool set;
    };
    const Case cases[] = {{"1", true},   {"TRUE", true},  {"true", true},  {"tRuE", true}, {"true ", false},
                          {"yes", false}, {"0", false},    {"", false},     {" 1", false},  {"truee", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(skip_value_counts_as_set(c.value), c.set);
    }
}

TEST(ProcessingFlags, SetOnlyTheGivenFlagsAndLogEach) {
    set_audio_processing_flags(false, false, false);
    ql::log::Capture capture;
    // The capture opens after the reset, so only this call can add lines. An absent argument
    // leaves its flag as it was and logs nothing, hence exactly one line.
    set_audio_processing_flags(std::nullopt, true, std::nullopt);
    EXPECT_FALSE(is_agc_enabled());
    EXPECT_TRUE(is_rnnoise_enabled());
    EXPECT_FALSE(is_ebu_enabled());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "app_lib");
    EXPECT_EQ(lines[0].message, "Audio processing flag: RNNoise = true");
    set_audio_processing_flags(false, false, false);
}

}  // namespace
}  // namespace ql::audio
