/*
 * Checks that the skip value counts as set only when the whole text is "1" or "true" in any letter
 * case; a surrounding space, an extra letter or empty text leaves it unset.
 */
#include "audio_processing/skip_audio_enhancement.h"

#include <gtest/gtest.h>

namespace ql::audio_processing {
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

}  // namespace
}  // namespace ql::audio_processing
