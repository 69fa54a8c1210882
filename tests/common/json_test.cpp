/*
 * Pins the exact text that the JSON helpers produce and the input they refuse. Numbers are checked
 * alone and inside objects, then whole documents in compact and indented form, then parsing with
 * its error messages and depth limit. The last case covers the separate notation used in log
 * lines, whose number format differs from the JSON one.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace ql::json {
namespace {

TEST(Json, NumberTexts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; double value; const char* text; };
    // f32_short yields the double that prints with the float's own shortest digits, while f32_wide
    // keeps the exact widened value, so 0.1f gives 0.1 or 0.10000000149011612. Whole numbers keep
    // ".0" so that they still read as floating point. Plain notation reaches down to 0.00001 and
    // up to 1e15; 1e-7 and 1e16 already use an exponent. NaN and the infinities have no JSON
    // number and become null.
    const Case cases[] = {
        {"f32 shortest", f32_short(0.1f), "0.1"},
        {"f32 shortest 0.85", f32_short(0.85f), "0.85"},
        {"f32 widened", f32_wide(0.1f), "0.10000000149011612"},
        {"f32 widened 0.85", f32_wide(0.85f), "0.8500000238418579"},
        {"f32 integral", f32_short(3.0f), "3.0"},
        {"f32 large integral", f32_short(16777216.0f), "16777216.0"},
        {"f32 integral, shortest digits", f32_short(475674976.0f), "475674980.0"},
        {"f64 integral", 2.0, "2.0"},
        {"zero", 0.0, "0.0"},
        {"negative zero", -0.0, "-0.0"},
        {"f64 shortest", 0.1 + 0.2, "0.30000000000000004"},
        {"fraction", 123.456, "123.456"},
        {"negative", -1.5, "-1.5"},
        {"small plain", 0.00001, "0.00001"},
        {"small exponent", 1e-7, "1e-7"},
        {"small exponent digits", 1.5e-7, "1.5e-7"},
        {"large plain", 1e15, "1000000000000000.0"},
        {"large exponent", 1e16, "1e16"},
        {"huge", 1.5e300, "1.5e300"},
        {"NaN", f32_short(nan), "null"},
        {"infinity", f32_wide(inf), "null"},
        {"-infinity", -std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_f64(c.value), c.text);
        ordered_json j = {{"v", c.value}};
        EXPECT_EQ(dump(j), std::string("{\"v\":") + c.text + "}");
    }
}

TEST(Json, ShortF32ReadsBackAsTheSameFloat) {
    std::mt19937 rng(42);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread the samples over all magnitudes and both signs, and the fixed
        // seed keeps the sequence the same. NaN and infinity are skipped because their text is
        // null.
        std::uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f)) continue;
        const std::string text = format_f64(f32_short(f));
        float back = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(res.ec, std::errc()) << text;
        // The digits may differ from the exact value as long as the float is the same: 475674976
        // is written as 475674980.0, and floats of that size lie 32 apart, so it reads back
        // unchanged.
        ASSERT_EQ(back, f) << text;
        // Same digits as the float's own shortest form (both are plain decimals here).
        const float a = std::fabs(f);
        if (a >= 1e-4f && a < 1e13f) {
            ASSERT_EQ(text, format_f32(f));
        }
    }
}

TEST(Json, DumpKeepsOrderAndEscapesOnlyWhatJsonRequires) {
    ordered_json j;
    j["text"] = "你好 \"q\" \\ \n\t\x01 é";
    // The extremes of both 64-bit types must pass through as integers, since a double would lose
    // their last digits. The signed minimum is written as a subtraction because
    // 9223372036854775808 does not fit a signed literal.
    j["sequence_id"] = std::uint64_t{18446744073709551615ull};
    j["offset"] = std::int64_t{-9223372036854775807ll - 1};
    j["is_partial"] = false;
    // An empty optional keeps its key and writes null instead of leaving the field out.
    j["paragraph_id"] = optional_value(std::optional<std::uint64_t>{});
    j["confidence"] = f32_short(0.9f);
    EXPECT_EQ(dump(j),
              "{\"text\":\"你好 \\\"q\\\" \\\\ \\n\\t\\u0001 é\",\"sequence_id\":18446744073709551615,"
              "\"offset\":-9223372036854775808,\"is_partial\":false,\"paragraph_id\":null,"
              "\"confidence\":0.9}");

    // Plain json sorts keys.
    json sorted = {{"status", "success"}, {"message", "ok"}};
    EXPECT_EQ(dump(sorted), "{\"message\":\"ok\",\"status\":\"success\"}");

    // Bytes that are not UTF-8 become U+FFFD instead of failing.
    EXPECT_EQ(dump(ordered_json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, PrettyForm) {
    ordered_json j;
    j["version"] = "1.0";
    j["segments"] = ordered_json::array({ordered_json{{"id", 1}, {"t", 2.0}}, 3});
    j["empty_list"] = ordered_json::array();
    j["empty_object"] = ordered_json::object();
    // An indent of two puts each member on its own line, while empty arrays and objects stay
    // closed on one line.
    EXPECT_EQ(dump(j, 2),
              "{\n"
              "  \"version\": \"1.0\",\n"
              "  \"segments\": [\n"
              "    {\n"
              "      \"id\": 1,\n"
              "      \"t\": 2.0\n"
              "    },\n"
              "    3\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_object\": {}\n"
              "}");
}

TEST(Json, ParseReportsWhatFailed) {
    auto ok = parse_ordered("{\"b\":1,\"a\":2}", "settings.json");
    ASSERT_TRUE(ok.has_value());
    // "b" stays ahead of "a", which shows that parse_ordered keeps the order of the input.
    EXPECT_EQ(dump(*ok), "{\"b\":1,\"a\":2}");
    auto bad = parse("{\"a\":", "settings.json");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::InvalidInput);
    // rfind with position 0 is a prefix test. Only the part naming the source is fixed; the
    // parser's own wording after it may vary.
    EXPECT_EQ(bad.error().message.rfind("parse settings.json: ", 0), 0u) << bad.error().message;
}

TEST(Json, NestingBeyondTheBoundIsRefusedWithoutRecursing) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case { std::string text; bool too_deep; };
    // The limit is inclusive: 128 levels pass and 129 are refused. In the string row the escaped
    // quote must not end the string, or the 1000 braces after it would count as nesting; its real
    // depth is one.
    const Case cases[] = {
        {nested(MAX_NESTING_DEPTH), false},
        {nested(MAX_NESTING_DEPTH + 1), true},
        {"{\"a\":" + nested(200'000) + "}", true},
        // Brackets inside strings, escaped quotes included, are text.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", false},
        // Unbalanced text is still bounded; the parser then reports it malformed.
        {std::string(200'000, '{'), true},
    };
    for (const auto& c : cases) {
        // The longest texts run to 400,000 characters, so the trace shows only the first 40.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(nests_deeper_than(c.text), c.too_deep);
        auto r = parse(c.text, "speakers.json");
        auto o = parse_ordered(c.text, "speakers.json");
        // This reads as "too deep implies discarded". The opposite direction, that an accepted
        // text is not discarded, is checked in the else branch.
        EXPECT_TRUE(parse_or_discarded(c.text).is_discarded() || !c.too_deep);
        if (c.too_deep) {
            ASSERT_FALSE(r.has_value());
            ASSERT_FALSE(o.has_value());
            EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
            EXPECT_EQ(r.error().message, "parse speakers.json: nesting deeper than 128 levels");
        } else {
            EXPECT_TRUE(r.has_value());
            EXPECT_FALSE(parse_or_discarded<ordered_json>(c.text).is_discarded());
        }
    }
}

TEST(Json, DebugFormsForLogLines) {
    struct Case { std::string got; const char* want; };
    // Strings are quoted and escaped, control characters appear as hex in braces, and other
    // Unicode text stays readable. Small numbers switch to an exponent sooner than in JSON:
    // 0.00001 is 1e-5 here, but 0.00001 from format_f64.
    const Case cases[] = {
        {debug_optional(std::optional<std::string>{}), "None"},
        {debug_optional(std::optional<std::string>{"mic"}), "Some(\"mic\")"},
        {debug_optional(std::optional<std::string>{"a\"b\\c\n"}), "Some(\"a\\\"b\\\\c\\n\")"},
        {debug_optional(std::optional<std::string>{"麦克风"}), "Some(\"麦克风\")"},
        {debug_optional(std::optional<const char*>{"x"}), "Some(\"x\")"},
        {debug_optional(std::optional<std::uint32_t>{7}), "Some(7)"},
        {debug_optional(std::optional<bool>{true}), "Some(true)"},
        {debug_optional(std::optional<double>{2.0}), "Some(2.0)"},
        {debug_optional(std::optional<float>{0.1f}), "Some(0.1)"},
        {debug_string(std::string_view("\x01\x7f", 2)), "\"\\u{1}\\u{7f}\""},
        {debug_f64(1e20), "1e20"},
        {debug_f64(0.0001), "0.0001"},
        {debug_f64(0.00001), "1e-5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

}  // namespace
}  // namespace ql::json
