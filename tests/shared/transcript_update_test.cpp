/*
 * Fixes the JSON form of a transcript update in both directions. Encoding is compared byte for
 * byte, including key order and number format; decoding is checked for what it tolerates and what
 * it refuses. A last pair of checks sends extreme values through both and covers the time-of-day
 * text. The two directions are not fully symmetric: a NaN can be written but not read back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "shared/transcript_update.h"

namespace ql::shared {
namespace {

TEST(TranscriptUpdate, EncodesByteExactly) {
    // The float 0.85f must appear as 0.85 and not with the digits of its widened double, and whole
    // numbers keep their ".0". Chinese text stays unescaped, and an absent paragraph is written as
    // null, so its key is still there.
    TranscriptUpdate u{"你好 \"world\"", "08:05:09", "Audio", 7, 1.5, false, 0.85f, 1.5, 3.5, 2.0, std::nullopt};
    EXPECT_EQ(encode_transcript_update(u),
              R"({"text":"你好 \"world\"","timestamp":"08:05:09","source":"Audio","sequence_id":7,)"
              R"("chunk_start_time":1.5,"is_partial":false,"confidence":0.85,"audio_start_time":1.5,)"
              R"("audio_end_time":3.5,"duration":2.0,"paragraph_id":null})");
    u.paragraph_id = 4;
    u.confidence = 0.9f;
    u.duration = std::nan("");
    u.chunk_start_time = 0.0;
    const std::string text = encode_transcript_update(u);
    EXPECT_NE(text.find(R"("chunk_start_time":0.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("confidence":0.9,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("duration":null,"paragraph_id":4})"), std::string::npos) << text;
    // A non-finite float is written as null, which the reader refuses.
    EXPECT_FALSE(decode_transcript_update(std::string_view(text)).has_value());
}

TEST(TranscriptUpdate, DecodesBothFormsStrictly) {
    // The closing brace is missing on purpose: each case adds its own ending. The rows that must
    // succeed all carry sequence id 3 and confidence 1, which the loop relies on.
    const std::string full =
        R"({"text":"t","timestamp":"00:00:01","source":"Audio","sequence_id":3,"chunk_start_time":0,)"
        R"("is_partial":true,"confidence":1,"audio_start_time":0.5,"audio_end_time":1,"duration":0.5)";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::optional<std::uint64_t> paragraph;
    };
    // An absent and a null paragraph mean the same. In array form the paragraph is the optional
    // eleventh element, so ten elements decode and nine do not.
    const Case cases[] = {
        {"no paragraph key", full + "}", true, std::nullopt},
        {"null paragraph", full + R"(,"paragraph_id":null})", true, std::nullopt},
        {"paragraph", full + R"(,"paragraph_id":9})", true, 9},
        {"extra key", full + R"(,"speaker":"x"})", true, std::nullopt},
        {"duplicate key", full + R"(,"text":"u"})", false, std::nullopt},
        {"negative id", R"({"text":"t","timestamp":"","source":"Audio","sequence_id":-1,"chunk_start_time":0,"is_partial":true,"confidence":1,"audio_start_time":0,"audio_end_time":1,"duration":0.5})", false, std::nullopt},
        {"missing source", R"({"text":"t","timestamp":"","sequence_id":1,"chunk_start_time":0,"is_partial":true,"confidence":1,"audio_start_time":0,"audio_end_time":1,"duration":0.5})", false, std::nullopt},
        {"array of ten", R"(["t","00:00:01","Audio",3,0,true,1,0.5,1,0.5])", true, std::nullopt},
        {"array of eleven", R"(["t","00:00:01","Audio",3,0,true,1,0.5,1,0.5,2])", true, 2},
        {"array of nine", R"(["t","00:00:01","Audio",3,0,true,1,0.5,1])", false, std::nullopt},
        {"trailing text", full + "} x", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_transcript_update(std::string_view(c.text));
        // The message is read only on failure, since a successful result holds no error.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
        if (c.ok) {
            EXPECT_EQ(r->sequence_id, 3u);
            EXPECT_EQ(r->paragraph_id, c.paragraph);
            EXPECT_EQ(r->confidence, 1.0f);
        }
    }
    auto dup = decode_transcript_update(std::string_view(full + R"(,"text":"u"})"));
    EXPECT_NE(dup.error().message.find("duplicate field `text`"), std::string::npos);
}

TEST(TranscriptUpdate, RoundTripsThroughItsText) {
    // Values that a careless format would damage: the id is the largest unsigned 64-bit number,
    // which a double cannot hold exactly, and 1e-7 and 1e20 may be written with exponents. The
    // comparisons below are exact, without tolerance.
    TranscriptUpdate u{"a", "23:59:59", "Audio", 18446744073709551615u, 0.1, true, 0.123f, 1e-7, 1e20, 2.5, 1};
    auto back = decode_transcript_update(std::string_view(encode_transcript_update(u)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->sequence_id, u.sequence_id);
    EXPECT_EQ(back->confidence, u.confidence);
    EXPECT_EQ(back->audio_start_time, u.audio_start_time);
    EXPECT_EQ(back->audio_end_time, u.audio_end_time);
    EXPECT_EQ(back->paragraph_id, u.paragraph_id);
}

TEST(TranscriptUpdate, UtcTimeOfDay) {
    // 86399 is 23 * 3600 + 59 * 60 + 59, the last second of a day, and one more wraps to midnight.
    // A negative time gives midnight too and does not count back to 23:59:55.
    EXPECT_EQ(utc_time_of_day(86399), "23:59:59");
    EXPECT_EQ(utc_time_of_day(86400), "00:00:00");
    EXPECT_EQ(utc_time_of_day(8 * 3600 + 5 * 60 + 9), "08:05:09");
    EXPECT_EQ(utc_time_of_day(-5), "00:00:00");
    // The clock moves between calls, so only the length of "HH:MM:SS" can be checked.
    EXPECT_EQ(utc_time_of_day_now().size(), 8u);
}

}  // namespace
}  // namespace ql::shared
