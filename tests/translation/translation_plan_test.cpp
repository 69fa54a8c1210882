// Planning a line, detecting its language and parsing directions.

#include <gtest/gtest.h>

#include "common/log.h"
#include "translation/translation_plan.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

using Plan = std::optional<TranslationPlan>;

// The engine and home language are process-wide and are set anew for each row, so the guard has to
// restore them afterwards.
TEST(TranslationPlan, ByEngineTargetAndText) {
    test::TranslationStateGuard guard;
    struct Case {
        const char* name;
        const char* engine;
        const char* home;
        const char* text;
        const char* target;
        Plan plan;
    };
    // A plan is the direction, the source and the target; nullopt means the line is left
    // untranslated, as when source and target agree. "auto" depends on the engine: with home "zh",
    // "hello" goes to "zh" under opus but is skipped under hymt2, which translates it to "zh" when
    // home is "en". Hangul outranks kana, and kana outranks ideographs, when a line mixes scripts.
    const Case cases[] = {
        {"opus zh line to en", "opus", "zh", "今天开会", "en", TranslationPlan{"zh-en", "zh", "en"}},
        {"opus en line to en", "opus", "zh", "hello", "en", std::nullopt},
        {"opus en line to zh", "opus", "zh", "hello", "zh", TranslationPlan{"en-zh", "en", "zh"}},
        {"opus zh line to zh", "opus", "zh", "今天开会", "zh", std::nullopt},
        {"opus auto, en line", "opus", "zh", "hello", "auto", TranslationPlan{"en-zh", "en", "zh"}},
        {"hymt2 is a language model engine", "hymt2", "zh", "hello", "ja", TranslationPlan{"en-ja", "en", "ja"}},
        {"remote to zh-Hant", "remote", "zh", "English words", "zh-Hant", TranslationPlan{"en-zh-Hant", "en", "zh-Hant"}},
        {"korean line to ko", "hymt2", "zh", "안녕하세요", "ko", std::nullopt},
        {"katakana and hangul is ko", "hymt2", "zh", "カタカナ 한글", "en", TranslationPlan{"ko-en", "ko", "en"}},
        {"kana and ideographs is ja", "hymt2", "zh", "今日はカタカナ", "en", TranslationPlan{"ja-en", "ja", "en"}},
        {"auto with home en", "hymt2", "en", "hello", "auto", TranslationPlan{"en-zh", "en", "zh"}},
        {"auto with home zh", "hymt2", "zh", "hello", "auto", std::nullopt},
        {"unknown target", "hymt2", "zh", "hello", "xx", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stored "remote" is used as such only with the switch on and an address.
        shared::remote_enabled_flag().store(true);
        shared::set_remote_endpoint("http://127.0.0.1:9");
        set_translation_engine_value(c.engine);
        set_home_lang_value(c.home);
        EXPECT_EQ(plan_translation(c.text, c.target), c.plan);
    }
}

TEST(TranslationPlan, LocalEngineWarnsOnceForATargetItCannotServe) {
    test::TranslationStateGuard guard;
    log::Capture capture;
    // The guard has left the engine on "opus". The line is Chinese and the target "ja" differs
    // from it, so the refusal comes from the engine's range and not from equal languages.
    EXPECT_FALSE(plan_translation("今天开会", "ja"));
    std::size_t warns = 0;
    // Level and full text must both match, so other lines logged during the call do not disturb
    // the count.
    for (const auto& l : capture.lines())
        if (l.level == log::Level::Warn && l.message == "OPUS-MT 引擎不支持目标语言 ja，跳过翻译") ++warns;
    EXPECT_EQ(warns, 1u);
}

// Both functions take only the text, so no guard is needed here.
TEST(TranslationPlan, ChineseShareAndDetection) {
    struct Case {
        const char* text;
        bool chinese;
        const char* lang;
    };
    // The share must exceed 30 %: 3 of 10 is not enough, 4 of 10 is. Text with nothing to count
    // falls back to "en". The last row has two ideographs in four characters, 50 %, so it is
    // mostly Chinese and still detected as "ja", because kana decides first.
    const Case cases[] = {
        {"中文字abcdefg", false, "en"},    // 3 of 10: exactly 30 %
        {"中文字词abcdef", true, "zh"},    // 4 of 10
        {"中 文 a", true, "zh"},           // white space does not count: 2 of 3
        {"", false, "en"},
        {" \u3000\n", false, "en"},
        {"ㄱ", false, "en"},               // compatibility jamo is no Hangul here
        {"ｶﾀｶﾅ", false, "en"},             // half-width katakana neither
        {"漢字かな", true, "ja"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_mostly_chinese(c.text), c.chinese);
        EXPECT_EQ(detect_source_lang(c.text), c.lang);
    }
}

TEST(TranslationPlan, DirectionsAndNames) {
    using P = std::optional<std::pair<std::string, std::string>>;
    // "zh-Hant" holds a hyphen itself, so cutting at a fixed hyphen fails: the first one splits
    // "zh-Hant-en" into "zh" and "Hant-en", the last one splits "zh-zh-Hant" into "zh-zh" and
    // "Hant". Both halves must be known codes, matched with case, which rules out "zh-", "zh-EN"
    // and "xx-en".
    const std::pair<const char*, P> cases[] = {
        {"zh-en", P{{"zh", "en"}}},
        {"zh-Hant-en", P{{"zh-Hant", "en"}}},
        {"zh-zh-Hant", P{{"zh", "zh-Hant"}}},
        {"ja-zh-Hant", P{{"ja", "zh-Hant"}}},
        {"yue-vi", P{{"yue", "vi"}}},
        {"auto", std::nullopt},
        {"zh", std::nullopt},
        {"zh-", std::nullopt},
        {"zh-EN", std::nullopt},
        {"xx-en", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_translation_direction(text), expected);
    }
    EXPECT_EQ(language_name("yue").chinese, "粤语");
    EXPECT_EQ(language_name("yue").english, "Cantonese");
    // An unknown code gives two empty names rather than an error.
    EXPECT_TRUE(language_name("xx").chinese.empty() && language_name("xx").english.empty());
}

}  // namespace
}  // namespace ql::translation
