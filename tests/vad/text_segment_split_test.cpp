/*
 * Checks how a long transcript segment is broken at sentence ends into groups of about 200
 * characters, with the segment's time span shared out by text length. Text that is short or has no
 * inner sentence end must come back as one trimmed piece with its speaker and times unchanged.
 */
#include "vad/text_segment_split.h"

#include <gtest/gtest.h>

namespace ql::vad {
namespace {

// Takes a string, not a char, because a Chinese character needs several bytes in UTF-8.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(SplitLongTextSegment, ShortOrUnbreakableTextStaysWhole) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"200 characters, trimmed", "  " + repeat("a", 200) + "\n", repeat("a", 200)},
        {"201 characters without a sentence end", repeat("b", 201), repeat("b", 201)},
        {"one sentence only", repeat("c", 250) + ".", repeat("c", 250) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = split_long_text_segment({c.text, "S1", 100, 900});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.expected);
        EXPECT_EQ(out[0].speaker, "S1");
        EXPECT_EQ(out[0].start_ms, 100);
        EXPECT_EQ(out[0].end_ms, 900);
    }
}

TEST(SplitLongTextSegment, GroupsSentencesAndSharesTheSpan) {
    // Six 50-character Chinese sentences without spaces: groups of four (203 with the joining
    // spaces) and two.
    const std::string sentence = repeat("字", 49) + "。";
    auto out = split_long_text_segment({repeat(sentence, 6), "", 0, 3000});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, sentence + " " + sentence + " " + sentence + " " + sentence);
    EXPECT_DOUBLE_EQ(out[0].start_ms, 0.0);
    // The first group's share is 203 of the original 300 characters, so it ends at 2,030 ms. With
    // its own joining space the second group has 101, and 203 + 101 exceeds 300, so the last end
    // must stay at the segment's 3,000 ms.
    EXPECT_DOUBLE_EQ(out[0].end_ms, 3000.0 * 203 / 300);
    EXPECT_DOUBLE_EQ(out[1].start_ms, 3000.0 * 203 / 300);
    EXPECT_DOUBLE_EQ(out[1].end_ms, 3000.0);

    // A long sentence alone, then a short one; a comma does not end a sentence.
    auto two = split_long_text_segment({repeat("x", 240) + ", y!" + " Short one.", "", 1000, 1000});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].text, "Short one.");
    EXPECT_DOUBLE_EQ(two[1].end_ms, 1000.0);
}

}  // namespace
}  // namespace ql::vad
