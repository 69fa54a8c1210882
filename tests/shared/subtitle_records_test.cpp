/*
 * Compares two pairs of decoders for subtitle segments and translations on the same JSON. The
 * lenient pair fills in some absent members, while the input pair demands them; neither converts a
 * value of the wrong type. The first test runs a table of parsed values through all four, and the
 * second covers what only the raw text can show.
 */
#include <gtest/gtest.h>

#include "shared/subtitle_records.h"

namespace ql::shared {
namespace {

using nlohmann::json;

TEST(SubtitleRecords, NativeReadingsDefaultWhatTheCommandsRequire) {
    struct Case {
        const char* name;
        const char* text;
        bool seg_ok;
        bool tr_ok;
        bool seg_input_ok;
        bool tr_input_ok;
    };
    // Leaving a member out differs from giving it badly: without is_partial the lenient segment
    // decoder succeeds, but with 1 in its place it fails. The translation input has no use for
    // is_partial and accepts that row. Arrays follow the same rule, so [1,"a"] lacks only the flag
    // and just the segment input refuses it.
    const Case cases[] = {
        {"all members", R"({"sequence_id":1,"text":"a","translated_text":"b","is_partial":true})", true, true, true, true},
        {"no is_partial", R"({"sequence_id":1,"text":"a","translated_text":"b"})", true, true, false, true},
        {"no texts", R"({"sequence_id":1})", false, true, false, false},
        {"id 3.0", R"({"sequence_id":3.0,"text":"a","translated_text":"b","is_partial":false})", false, false, false, false},
        {"id -1", R"({"sequence_id":-1,"text":"a","translated_text":"b","is_partial":false})", false, false, false, false},
        {"null text", R"({"sequence_id":1,"text":null,"translated_text":null,"is_partial":false})", false, false, false, false},
        {"is_partial 1", R"({"sequence_id":1,"text":"a","translated_text":"b","is_partial":1})", false, false, false, true},
        {"array short", R"([1,"a"])", true, true, false, true},
        {"array too long", R"([1,"a",false,4])", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json v = json::parse(c.text);
        EXPECT_EQ(decode_seg(v).has_value(), c.seg_ok);
        EXPECT_EQ(decode_tr(v).has_value(), c.tr_ok);
        EXPECT_EQ(decode_subtitle_segment_input(v).has_value(), c.seg_input_ok);
        EXPECT_EQ(decode_subtitle_translation_input(v).has_value(), c.tr_input_ok);
    }
}

TEST(SubtitleRecords, PayloadTextsRefuseRepeatedKeys) {
    // Decoding starts from text here because a parsed JSON object holds each key once, so the
    // repetition would already be gone.
    auto seg = decode_seg(std::string_view(R"({"sequence_id":1,"text":"a","text":"b"})"));
    ASSERT_FALSE(seg.has_value());
    EXPECT_NE(seg.error().message.find("duplicate field `text`"), std::string::npos);
    auto tr = decode_tr(std::string_view(R"({"sequence_id":2})"));
    ASSERT_TRUE(tr.has_value());
    EXPECT_EQ(tr->translated_text, "");
    EXPECT_FALSE(tr->is_partial);
    // A second value after the first makes the text invalid, even though the first one decodes by
    // itself.
    EXPECT_FALSE(decode_tr(std::string_view(R"({"sequence_id":2} {})")).has_value());
}

}  // namespace
}  // namespace ql::shared
