// The two-part fallback over a scripted translate call, and once through a toy model.

#include <map>

#include <gtest/gtest.h>

#include "opus_toy.h"
#include "support/temp_home.h"
#include "translation/opus_fallback.h"
#include "translation/opus_mt_engine.h"

namespace ql::translation {
namespace {

// One scripted run: the input, what the fake translator answers, and what must come out. `calls`
// is compared in full and in order, so a superfluous or missing translation fails even when the
// text is right.
struct FallbackCase {
    const char* name;
    std::string source;
    bool target_is_chinese;
    std::map<std::string, std::string> script;  // text -> translation; "!" begins an error
    std::string expected;                        // "!" begins an expected error
    std::vector<std::string> calls;              // the texts translated, in order
};

// The parentheses select the count-and-fill constructor; braces would select the initializer-list
// one.
std::string n_chars(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(OpusFallback, ScriptedCases) {
    const std::string a19 = "A" + n_chars('a', 17) + ".";   // 19 characters
    const std::string a20 = "A" + n_chars('a', 18) + ".";   // 20
    const std::string b20 = "B" + n_chars('b', 18) + ".";   // 20
    // 41 characters long, but the blank does not count, which puts it exactly on the 40-character
    // minimum for splitting. With `a19` in place of `a20` the count is 39 and the text stays
    // whole.
    const std::string src40 = a20 + " " + b20;              // 40 non-white-space characters
    const std::string half_a50 = "A" + n_chars('a', 23) + ".", half_b50 = "B" + n_chars('b', 23) + ".";
    // With 50 counted characters the limits fall on whole numbers: 0.28 * 50 = 14 for a Chinese
    // target and 1.2 * 50 = 60 for an English one. An answer of exactly that length is kept, and
    // 13 is split. An answer of 30 is enough for Chinese but too short for English.
    const std::string src50 = half_a50 + " " + half_b50;  // 50 non-white-space characters
    // The full stop stands before the closing quote, and the cut falls right after the stop, so
    // the quote opens the second half.
    const std::string quoted = "\"A" + n_chars('a', 20) + ".\" B" + n_chars('b', 20) + ".";
    // The seam depends on the characters that meet there: 甲 and 乙 join directly, whereas 。 before
    // 二 gets a blank. An empty half does not stop the other one from being translated, but the
    // short whole answer is then returned; a failing half makes the entire call fail.
    const FallbackCase cases[] = {
        {"39 characters never split", a19 + " " + b20, true, {{a19 + " " + b20, "x"}}, "x", {a19 + " " + b20}},
        {"40 characters split, Han seam joined directly", src40, true,
         {{src40, "x"}, {a20, "甲"}, {b20, "乙"}}, "甲乙", {src40, a20, b20}},
        {"ratio at the threshold keeps", src50, true, {{src50, n_chars('t', 14)}}, n_chars('t', 14), {src50}},
        {"ratio just below splits", src50, true, {{src50, n_chars('t', 13)}, {half_a50, "一。"}, {half_b50, "二"}},
         "一。 二", {src50, half_a50, half_b50}},
        {"zh-en threshold at 1.2 keeps", src50, false, {{src50, n_chars('t', 60)}}, n_chars('t', 60), {src50}},
        {"zh-en splits what en-zh keeps", src50, false,
         {{src50, n_chars('t', 30)}, {half_a50, "One."}, {half_b50, "Two."}}, "One. Two.", {src50, half_a50, half_b50}},
        {"en-zh keeps the same ratio", src50, true, {{src50, n_chars('t', 30)}}, n_chars('t', 30), {src50}},
        {"split before a closing quote", quoted, true,
         {{quoted, "x"}, {"\"A" + n_chars('a', 20) + ".", "甲"}, {"\" B" + n_chars('b', 20) + ".", "乙"}}, "甲乙",
         {quoted, "\"A" + n_chars('a', 20) + ".", "\" B" + n_chars('b', 20) + "."}},
        {"decimals are no split points", "pi is 3.14 and e is 2.71 and the root of two is 1.41 ok", true,
         {{"pi is 3.14 and e is 2.71 and the root of two is 1.41 ok", "x"}}, "x",
         {"pi is 3.14 and e is 2.71 and the root of two is 1.41 ok"}},
        {"a half under 10 characters", "Short. " + n_chars('b', 45), true, {{"Short. " + n_chars('b', 45), "x"}}, "x",
         {"Short. " + n_chars('b', 45)}},
        {"empty whole translation returned", src40, true, {{src40, ""}}, "", {src40}},
        {"empty half gives the whole", src40, true, {{src40, "x"}, {a20, ""}, {b20, "乙"}}, "x", {src40, a20, b20}},
        {"failing half fails", src40, true, {{src40, "x"}, {a20, "甲"}, {b20, "!boom"}}, "!boom", {src40, a20, b20}},
        {"failing whole fails", src40, true, {{src40, "!boom"}}, "!boom", {src40}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        // The explicit return type is needed because the branches return both `Error` and
        // `std::string`.
        auto r = translate_in_two_parts(c.source, c.target_is_chinese, [&](const std::string& text) -> Result<std::string> {
            calls.push_back(text);
            auto it = c.script.find(text);
            // An unexpected cut produces a text that is not in the script; answering with an error
            // that quotes it makes the wrong cut visible.
            if (it == c.script.end()) return Error{ErrorKind::Internal, "unscripted: " + text};
            if (!it->second.empty() && it->second[0] == '!') return Error{ErrorKind::Internal, it->second.substr(1)};
            return it->second;
        });
        // Looks at the first character only and is also fine for an empty `expected`, which the
        // empty whole translation needs.
        if (c.expected.rfind('!', 0) == 0) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.expected.substr(1)) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, c.expected) << c.name;
        }
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// The text has 60 characters, so its middle is 30. The sentence ends lie at 18 and 38, that is 12
// and 8 away, and the second one wins. The blank at the cut belongs to neither half.
TEST(OpusFallback, SplitPicksThePointNearestTheMiddle) {
    const auto halves = split_near_middle("One sentence here. Two sentences here. Three sentences here!");
    ASSERT_TRUE(halves);
    EXPECT_EQ(halves->first, "One sentence here. Two sentences here.");
    EXPECT_EQ(halves->second, "Three sentences here!");
    EXPECT_EQ(join_halves("你好", "世界"), "你好世界");
    EXPECT_EQ(join_halves("你好", "World"), "你好 World");
}

TEST(OpusFallback, RunsThroughTheToyModel) {
    test::TempDir dir{"ql-opus-fb"};
    // The table looks only at the current token, so any input decodes to "Hello World". The low
    // end-token scores keep the decoding from stopping before both words are out. The folder name
    // makes Chinese the target, which selects the 0.28 limit.
    test::make_toy_opus(dir / "opus-mt-en-zh", {{"table", {{test::toy::START, test::toy::HELLO_CAP, 5},
                                                         {test::toy::START, test::toy::EOS, -50},
                                                         {test::toy::HELLO_CAP, test::toy::WORLD_CAP, 5},
                                                         {test::toy::HELLO_CAP, test::toy::EOS, -50}}}});
    auto engine = OpusMtEngine::load(dir / "opus-mt-en-zh");
    ASSERT_TRUE(engine) << engine.error().message;
    // 10 output characters for 50 source characters: below 0.28, so both halves run.
    auto r = (*engine)->translate_with_fallback("hello world hello world hello. world hello world hello world");
    ASSERT_TRUE(r) << r.error().message;
    // The phrase appears twice because each half yields it once; a blank joins them since no Han
    // characters meet at the seam.
    EXPECT_EQ(*r, "Hello World Hello World");
}

}  // namespace
}  // namespace ql::translation
