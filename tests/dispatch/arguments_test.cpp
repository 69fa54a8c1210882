/*
 * Drives extract_argument, which takes one value out of a JSON argument object as an ArgSpec
 * describes it (key, kind, optional flag, record name) and returns either a typed variant or an
 * error. The table checks which JSON values each kind accepts and how a refusal is worded; the
 * later tests cover raw bytes in place of an object and the C++ type that the variant ends up
 * holding.
 */
#include <gtest/gtest.h>

#include "dispatch/arguments.h"

namespace ql::dispatch {
namespace {

using nlohmann::json;

// Extraction of one argument under the key "k" of command "some_command".
TEST(Arguments, KindsTakeOnlyTheirOwnJsonValues) {
    struct Case {
        const char* name;
        ArgKind kind;
        bool optional;
        const char* args;             // JSON text of the argument object
        bool ok;
        const char* error_part;       // part of the error text, when not ok
    };
    // Whole floats are not taken as integers: 5.0 fails for U32 and 20.0 for I64, while the
    // integer 3 is fine for Number. 4294967295 is the largest 32-bit value and one more fails.
    // 18446744073709551616 is past 64 bits, so the JSON parser holds it as a floating point
    // number; that row therefore checks only the `expected u64` part. Optional excuses a missing
    // key or a null, but not arguments that are no object, as the last row shows.
    const Case cases[] = {
        {"string", ArgKind::String, false, R"({"k":"x"})", true, ""},
        {"string from number", ArgKind::String, false, R"({"k":5})", false, "invalid type: integer `5`, expected a string"},
        {"required null", ArgKind::String, false, R"({"k":null})", false, "invalid type: null"},
        {"missing", ArgKind::String, false, R"({})", false, "missing required key `k`"},
        {"optional missing", ArgKind::String, true, R"({})", true, ""},
        {"optional null", ArgKind::String, true, R"({"k":null})", true, ""},
        {"key case counts", ArgKind::String, false, R"({"K":"x"})", false, "missing required key"},
        {"boolean", ArgKind::Boolean, false, R"({"k":true})", true, ""},
        {"boolean from 1", ArgKind::Boolean, false, R"({"k":1})", false, "expected a boolean"},
        {"u32", ArgKind::U32, false, R"({"k":4294967295})", true, ""},
        {"u32 too big", ArgKind::U32, false, R"({"k":4294967296})", false, "invalid value: integer `4294967296`, expected u32"},
        {"u32 negative", ArgKind::U32, false, R"({"k":-1})", false, "invalid value: integer `-1`, expected u32"},
        {"u32 fraction", ArgKind::U32, false, R"({"k":1.5})", false, "invalid type: floating point `1.5`, expected u32"},
        {"u32 integral float", ArgKind::U32, false, R"({"k":5.0})", false, "floating point `5.0`"},
        {"u32 from string", ArgKind::U32, false, R"({"k":"5"})", false, "string \"5\""},
        {"u64 max", ArgKind::U64, false, R"({"k":18446744073709551615})", true, ""},
        {"u64 overflow", ArgKind::U64, false, R"({"k":18446744073709551616})", false, "expected u64"},
        {"i64 negative", ArgKind::I64, false, R"({"k":-9223372036854775808})", true, ""},
        {"i64 too big", ArgKind::I64, false, R"({"k":9223372036854775808})", false, "invalid value"},
        {"i64 20.0", ArgKind::I64, false, R"({"k":20.0})", false, "floating point `20.0`, expected i64"},
        {"number from integer", ArgKind::Number, false, R"({"k":3})", true, ""},
        {"f32 huge", ArgKind::F32, false, R"({"k":1e300})", true, ""},
        {"f64 from string", ArgKind::F64, false, R"({"k":"1"})", false, "expected f64"},
        {"string array", ArgKind::StringArray, false, R"({"k":["a","b"]})", true, ""},
        {"string array mixed", ArgKind::StringArray, false, R"({"k":["a",1]})", false, "integer `1`"},
        {"record from string", ArgKind::Record, false, R"({"k":"x"})", false, "expected struct R"},
        {"record object", ArgKind::Record, false, R"({"k":{}})", true, ""},
        {"not an object", ArgKind::String, true, R"(["k"])", false, "expected a JSON object of arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record name is set for the Record kind alone; it is the `R` in `expected struct R`.
        const ArgSpec arg{"k", c.kind, c.optional, c.kind == ArgKind::Record ? "R" : ""};
        auto r = extract_argument("some_command", arg, json::parse(c.args));
        // This has to stop the test on a mismatch, because the lines below read r.error(), which
        // exists only on failure.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
        if (!c.ok) {
            // Each failing row, the one without an object included, must name both the key and the
            // command, so the message alone identifies the call.
            EXPECT_NE(r.error().message.find("`k`"), std::string::npos) << r.error().message;
            EXPECT_NE(r.error().message.find("`some_command`"), std::string::npos) << r.error().message;
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
}

TEST(Arguments, RawBytesFailEveryPageArgument) {
    const ArgSpec arg{"filePath", ArgKind::String, false, ""};
    // The bytes stand in for the whole argument object, a value that JSON text cannot express. The
    // error must say so instead of reporting a missing key.
    auto r = extract_argument("read_audio_file", arg, json::binary({1, 2, 3}));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("byte array"), std::string::npos);
}

TEST(Arguments, ValuesConvertToTheirKinds) {
    auto r = extract_argument("c_command__", {"k", ArgKind::F32, false, ""}, json::parse(R"({"k":0.85})"));
    ASSERT_TRUE(r.has_value());
    // std::get throws if the variant holds a double, so this checks the narrowing to float as well
    // as the value.
    EXPECT_EQ(std::get<float>(*r), 0.85f);
    r = extract_argument("c_command__", {"k", ArgKind::I64, false, ""}, json::parse(R"({"k":42})"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<std::int64_t>(*r), 42);
    r = extract_argument("c_command__", {"k", ArgKind::U32, true, ""}, json::parse(R"({"k":null})"));
    ASSERT_TRUE(r.has_value());
    // An optional null arrives as monostate, which keeps "not given" apart from a real 0.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*r));
}

}  // namespace
}  // namespace ql::dispatch
