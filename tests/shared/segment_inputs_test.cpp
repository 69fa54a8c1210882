/*
 * Pins down how JSON text becomes recording and transcript segments, and which message a refused
 * text produces. Both decoders take an object with named fields or an array in field order, and
 * both are strict about types, number ranges and array length. Tables of texts cover the edges,
 * followed by single checks of the decoded values. Errors are matched by a fragment, so the
 * wording around it may change.
 */
#include <gtest/gtest.h>

#include "shared/segment_inputs.h"

namespace ql::shared {
namespace {

TEST(RecordingSegmentInput, DecodingRules) {
    struct Case {
        const char* text;
        const char* error_part;  // nullptr: decodes
    };
    // Unknown keys are ignored and null stands for an absent optional value, but a repeated known
    // key is an error. Times must be written as integers: 1500.0 is refused although it is whole.
    // 9223372036854775807 is the largest signed 64-bit value, so one more is out of range. Arrays
    // may stop after the two required texts or run to ten elements.
    const Case cases[] = {
        {R"({"id":"a","text":"b"})", nullptr},
        {R"({"id":"a","text":"b","start_ms":null,"foo":1})", nullptr},
        {R"({"id":"a","text":"b","start_ms":1500,"end_ms":-3,"duration":9223372036854775807})", nullptr},
        {R"(["a","b"])", nullptr},
        {R"(["a","b",null,null,1,2,3,"s","Audio","t"])", nullptr},
        {R"({"text":"b"})", "missing field `id`"},
        {R"({"id":"a"})", "missing field `text`"},
        {R"({"id":"a","text":"b","start_ms":1500.0})", "floating point `1500.0`"},
        {R"({"id":"a","text":"b","start_ms":1.5e3})", "floating point"},
        {R"({"id":"a","text":"b","duration":9223372036854775808})", "invalid value"},
        {R"({"id":"a","text":"b","speaker":5})", "invalid type: integer `5`"},
        {R"({"id":"a","text":"b","id":"c"})", "duplicate field `id`"},
        {R"(["a"])", "invalid length 1"},
        {R"(["a","b",null,null,1,2,3,"s","Audio","t","x"])", "invalid length 11"},
        {R"("a")", "struct RecordingSegmentInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_recording_segment_input(std::string_view(c.text));
        if (!c.error_part) {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_EQ(r->id, "a");
            EXPECT_EQ(r->text, "b");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
    // Positions decide the fields here: the third element, null, is the timestamp, the fifth is
    // start_ms and the seventh is the duration.
    auto full = decode_recording_segment_input(std::string_view(R"(["a","b",null,null,1,2,3,"s","Audio","t"])"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->timestamp, std::nullopt);
    EXPECT_EQ(full->start_ms, std::optional<std::int64_t>(1));
    EXPECT_EQ(full->duration, std::optional<std::int64_t>(3));
    EXPECT_EQ(full->translation, std::optional<std::string>("t"));
}

TEST(TranscriptSegment, DecodingRules) {
    // Left without braces so that the cases can append a field or place the object inside a list.
    const std::string base =
        R"("id":"s1","text":"hi","audio_start_time":3,"audio_end_time":4.5,"duration":1.5,"display_time":"00:03","confidence":0.9,"sequence_id":7)";
    auto r = decode_transcript_segment(std::string_view("{" + base + "}"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The text has the integer 3, which is accepted for a floating-point field. The missing
    // translation becomes an empty string, whereas an explicit null is refused below.
    EXPECT_EQ(r->audio_start_time, 3.0);
    EXPECT_EQ(r->translation, "");
    EXPECT_EQ(r->confidence, 0.9f);

    struct Case {
        std::string text;
        const char* error_part;
    };
    // The sequence id is unsigned, so -1 fails on its value and not on its type. Where several
    // fields are missing, the first in field order is named. An array needs eight elements; only
    // the translation may be left off.
    const Case cases[] = {
        {"{" + base + R"(,"translation":null})", "invalid type: null"},
        {R"({"id":"s1","text":"hi","audio_start_time":3,"audio_end_time":4.5,"duration":1.5,"display_time":"x","confidence":0.9,"sequence_id":-1})", "invalid value: integer `-1`"},
        {R"({"id":"s1","text":"hi","audio_end_time":4.5})", "missing field `audio_start_time`"},
        {R"(["s1","hi",0,1,1,"x",0.5])", "invalid length 7"},
        {"null", "struct TranscriptSegment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = decode_transcript_segment(std::string_view(c.text));
        ASSERT_FALSE(e.has_value());
        EXPECT_NE(e.error().message.find(c.error_part), std::string::npos) << e.error().message;
    }
    auto arr = decode_transcript_segment(std::string_view(R"(["s1","hi",0,1,1,"x",0.5,2])"));
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(arr->sequence_id, 2u);

    // One bad element fails the whole list, even after a good one.
    auto list = decode_transcript_segments("[{" + base + "}, {\"id\":\"x\"}]");
    ASSERT_FALSE(list.has_value());
    EXPECT_NE(list.error().message.find("missing field `text`"), std::string::npos);
}

}  // namespace
}  // namespace ql::shared
