#include <gtest/gtest.h>

#include "common/json.h"
#include "common/keyed_error.h"

using namespace ql;

namespace {

constexpr MessageKeySpec OUTER{"natOuter", "外层：{error}（{name}）"};
constexpr MessageKeySpec INNER{"natInner", "内层 {n}"};

}  // namespace

TEST(KeyedError, TextIsFilledFromTheKeyAndCausesNestTheirKeys) {
    const Error inner = keyed_error(ErrorKind::Network, INNER, {{"n", "{name} $1"}});
    EXPECT_EQ(inner.message, "内层 {name} $1");
    // Parameters may be given in any order; a value holding braces is written as it is.
    const Error outer = keyed_error(ErrorKind::Io, OUTER, {{"name", "a.wav"}, {"error", inner}});
    EXPECT_EQ(outer.kind, ErrorKind::Io);
    EXPECT_EQ(outer.message, "外层：内层 {name} $1（a.wav）");
    ASSERT_TRUE(outer.key);
    EXPECT_EQ(json::dump(message_json(*outer.key)),
              R"({"key":"natOuter","text":"外层：内层 {name} $1（a.wav）","params":{"name":"a.wav",)"
              R"("error":{"key":"natInner","text":"内层 {name} $1","params":{"n":"{name} $1"}}}})");

    // A cause without a key, or whose text was changed after it was keyed, goes as text.
    Error reworded = inner;
    reworded.message += "!";
    EXPECT_EQ(current_key(reworded), nullptr);
    EXPECT_EQ(current_key(inner), &*inner.key);
    for (const Error& plain : {Error{ErrorKind::Io, "disk full"}, reworded}) {
        const Error wrapped = keyed_error(ErrorKind::Io, OUTER, {{"error", plain}, {"name", "b"}});
        ASSERT_TRUE(wrapped.key);
        EXPECT_TRUE(wrapped.key->params[0].nested.empty());
        EXPECT_EQ(wrapped.key->params[0].text, plain.message);
    }
}
