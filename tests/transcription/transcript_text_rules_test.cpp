#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "transcription/transcript_text_rules.h"

namespace ql::transcription {
namespace {

std::string repeated(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// n distinct-looking ideographs are not needed: one repeated ideograph measures the same.
std::string ideographs(int n) { return repeated("字", n); }
std::string words(int n) { return repeated("word ", n - 1) + "word"; }

TEST(TranscriptTextRules, CountUnits) {
    struct Case {
        std::string text;
        std::size_t units;
    };
    const Case cases[] = {
        {"e.g.", 2},               // pieces between ASCII marks
        {"好吗。Yes", 2},          // a piece with ideographs counts only them
        {"好吗。 Yes", 3},
        {"——", 0},                 // marks only
        {"！！", 0},
        {"Hello, world 2024", 3},
        {"  \t\u3000 ", 0},
        {"Straße café", 2},        // non-ASCII letters are alphanumeric
        {"\xF0\xA0\x80\x80", 1},   // U+20000, an extension-B ideograph
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(count_units(c.text), c.units);
    }
}

TEST(TranscriptTextRules, RoughUnits) {
    EXPECT_EQ(rough_units(ideographs(17) + "。" + ideographs(2)), 20u);
    EXPECT_EQ(rough_units("字，字"), 3u);       // a full-width comma is a high character
    EXPECT_EQ(rough_units("hello, world"), 2u);  // a run ends at white space only
    EXPECT_EQ(rough_units("ab字cd"), 3u);
}

TEST(TranscriptTextRules, CommonPrefixStopsAtCharacterBoundary) {
    EXPECT_EQ(common_prefix_len("你好吗", "你好呢"), 6u);  // 吗 and 呢 share their first byte
    EXPECT_EQ(common_prefix_len("abc", "abd"), 2u);
    EXPECT_EQ(common_prefix_len("abc", "abcdef"), 3u);
    EXPECT_EQ(common_prefix_len("", "abc"), 0u);
}

TEST(TranscriptTextRules, NormalizedPrefix) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    const Case cases[] = {
        {"Hello, World", "hello world", true},
        {"Hello, World", "HELLO", true},
        {"Hello, World", "...", false},            // nothing alphanumeric in b
        {"Hello", "hello world", false},           // b longer
        {"Hello, World", "hello word", false},     // a different letter
        {"你好，世界", "你好", true},
        {"STRASSE", "straße", false},              // ß lower-cases to itself, not "ss"
        {"ÀB", "àb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(is_normalized_prefix(c.a, c.b), c.expected);
    }
}

// Where a text re-punctuated or re-cased has gone past all of an earlier text.
TEST(TranscriptTextRules, NormalizedPrefixEnd) {
    struct Case {
        const char* prefix;
        const char* text;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"今天，我们", "今天我们开始", 12},          // after 们, before 开
        {"Hello, World.", "hello world. How", 13},  // past the mark and the space
        {"Hello, World.", "hello world", 11},       // the whole text
        {"I think so", "I think so」。 Yes", 17},   // closing and end marks stay with it
        {"Hello", "Help", std::nullopt},
        {"Hello world", "hello", std::nullopt},     // the text ends first
        {"...", "...x", std::nullopt},              // nothing alphanumeric to match
        {"ÀB", "àb!", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " / " + c.text);
        EXPECT_EQ(normalized_prefix_end(c.prefix, c.text), c.expected);
    }
}

TEST(TranscriptTextRules, SentenceEnds) {
    const std::string head = ideographs(8);  // 8 rough units before any mark
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> cut;
    };
    const Case cases[] = {
        {"after 。 before ideographs", ideographs(17) + "。" + ideographs(2), 17 * 3 + 3},
        {"too few units", ideographs(2) + "。", std::nullopt},
        {"mark at the very end", head + "。", head.size() + 3},
        {"。 then ” is no end", head + "。”" + ideographs(2), std::nullopt},
        {"。 then 」 cuts before 」", head + "。」" + ideographs(2), head.size() + 3},
        {". between digits", "one two three four five six seven 3.14 and more", std::nullopt},
        {". before a letter", "one two three four five six seven eight.nine", std::nullopt},
        {"spaces and line feed skipped", head + ".  \n\r next", head.size() + 6},
        {"short abbreviation skipped", "e.g. one two three four five six seven. Next", 40},
        {"a second mark is no end", head + "?!" + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_sentence_end(c.text, SENTENCE_MIN_UNITS), c.cut);
    }
    const std::string two = head + "。" + head + "。" + "尾";
    EXPECT_EQ(find_last_sentence_end(two, SENTENCE_MIN_UNITS), two.size() - 3);
    EXPECT_EQ(find_sentence_end(two, SENTENCE_MIN_UNITS), head.size() + 3);
}

TEST(TranscriptTextRules, ClauseBreaks) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> cut;
    };
    const std::string w70 = words(70);
    const std::string clause = ideographs(70) + "，" + ideographs(10);
    const std::string long_clause = ideographs(10) + "，" + ideographs(95);
    const std::string early_break = ideographs(5) + "，" + ideographs(100);
    const Case cases[] = {
        {"120 ideographs: hard cut after the 100th", ideographs(120), 300},
        {"70 words: at the start of the 70th", w70, w70.size() - 4},
        {"50 words: none", words(50), std::nullopt},
        {"long text: at the last break", clause, 70 * 3 + 3},
        {"100 reached: back to the break", long_clause, 10 * 3 + 3},
        {"break too early: hard cut", early_break, 5 * 3 + 3 + 94 * 3},
        {"short text: none", ideographs(20) + "，" + ideographs(5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_clause_break(c.text), c.cut);
    }
    EXPECT_EQ(find_clause_break_after(clause, CLAUSE_AFTER_MIN_UNITS), 70 * 3 + 3);
    EXPECT_EQ(find_clause_break_after(clause, 72), std::nullopt);
    EXPECT_EQ(find_clause_break_after(words(60) + "   x", 60), words(60).size() + 3);
}

TEST(TranscriptTextRules, TrimAndBoundaries) {
    EXPECT_EQ(trim_white_space("\u3000 好 \n"), "好");
    EXPECT_EQ(leading_white_space_len("\u3000 好"), 4u);
    EXPECT_EQ(floor_char_boundary("好", 2), 0u);
    EXPECT_EQ(floor_char_boundary("好", 9), 3u);
}

}  // namespace
}  // namespace ql::transcription
