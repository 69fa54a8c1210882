// The language-model prompt, byte for byte, and the cleaning of model answers.

#include <gtest/gtest.h>

#include "translation/llm_prompt.h"

namespace ql::translation {
namespace {

// Compares build_translation_prompt with complete expected prompts in its plain and transcript
// forms, and runs raw answers through clean_llm_translation. HEAD and TAIL are spelled out here
// instead of being built from PROMPT_HEAD and PROMPT_TAIL, so a changed marker shows up as a
// mismatch. The cleaning table uses the same two strings as markers that have to disappear. The
// last test covers the token budget taken from the input text.
const std::string HEAD = "<｜hy_begin▁of▁sentence｜><｜hy_User｜>";
const std::string TAIL = "<｜hy_Assistant｜>";

TEST(TranslationPrompt, MarkersAreTheFullWidthForms) {
    // Sizes are in bytes, and each full-width bar or low block takes three in UTF-8. The begin
    // marker has 32 and the user marker 15, which makes 47; ASCII look-alikes would give a smaller
    // number.
    EXPECT_EQ(PROMPT_HEAD.size(), 47u);
    EXPECT_EQ(PROMPT_TAIL.size(), 20u);
}

TEST(TranslationPrompt, PlainForm) {
    struct Case {
        const char* source;
        const char* target;
        const char* text;
        std::string body;
    };
    // The text goes in untrimmed, as " hi " shows. A yue source gets the Chinese instruction like
    // zh, and the target's name is written in the instruction's language.
    const Case cases[] = {
        {"zh", "en", "你好", "将以下文本翻译为英语，注意只需要输出翻译后的结果，不要额外解释:\n\n你好"},
        {"en", "zh", " hi ",
         "Translate the following text into Chinese. Only output the translated result, without any additional "
         "explanation.:\n\n hi "},
        // Only the source chooses the instruction's language.
        {"ja", "zh", "こんにちは",
         "Translate the following text into Chinese. Only output the translated result, without any additional "
         "explanation.:\n\nこんにちは"},
        {"yue", "zh-Hant", "x", "将以下文本翻译为繁体中文，注意只需要输出翻译后的结果，不要额外解释:\n\nx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + "-" + c.target);
        EXPECT_EQ(build_translation_prompt(c.text, c.source, c.target, false), HEAD + c.body + TAIL);
    }
}

TEST(TranslationPrompt, TranscriptForm) {
    // Japanese to Chinese gets a Chinese instruction here, though the plain form words the same
    // pair in English. The language names stay English inside it.
    EXPECT_EQ(build_translation_prompt("こんにちは", "ja", "zh", true),
              HEAD +
                  "把 <source> 标签内的Japanese翻译成Chinese。\n"
                  "硬性要求：\n"
                  "1. 只输出 <source> 内容的Chinese译文，不得输出原文、双语对照、标签本身、前文或任何说明文字；\n"
                  "2. 不要写「译文：」「Chinese：」「来源：」等任何前缀；\n"
                  "3. 修正语音识别错误与同音词，省略语气词，输出流畅自然的口语翻译；\n"
                  "4. 不要解释、不要备注、不要复述前文。\n\n<source>\nこんにちは\n</source>" +
                  TAIL);
    EXPECT_EQ(build_translation_prompt("Hello there", "en", "ja", true),
              HEAD +
                  "Translate the English text inside the <source> tag into Japanese.\n"
                  "Hard requirements:\n"
                  "1. Output ONLY the Japanese translation of the <source> content. Do NOT output the original text, "
                  "bilingual pairs, the tags themselves, any preceding context, or explanations.\n"
                  "2. Do not write prefixes such as \"Translation:\", \"Japanese:\" or \"Source:\".\n"
                  "3. Fix ASR errors and homophones, drop filler words, produce fluent conversational Japanese.\n"
                  "4. Never repeat or translate anything outside the <source> tag.\n\n<source>\nHello there\n</source>" +
                  TAIL);
}

// A marker goes only if a bar stands directly before ">", so "<|hy_x>" and "<|hy_>" stay. Labels
// are peeled off until none is left. A closing source tag is removed before a closing context tag,
// once each, which is why the reversed order leaves "Hello</source>".
TEST(TranslationCleaning, Cases) {
    struct Case {
        const char* name;
        const char* source;
        const char* target;
        std::string raw;
        std::string cleaned;
    };
    // The line filter depends on the language pair. For a zh target, Latin lines before the first
    // Chinese line are skipped and one after it ends the answer, so purely English output becomes
    // empty. From zh to en, a line of bare Chinese is dropped and reading goes on, as "World" in
    // the CRLF row shows. From fr to en the same Chinese line is kept.
    const Case cases[] = {
        {"chat markers dropped", "zh", "en", HEAD + "Hello" + TAIL, "Hello"},
        {"ascii bars, nothing after hy_", "zh", "en", "<|hy_|>Hello", "Hello"},
        {"mixed bars", "zh", "en", "<│hy_x｜>Hello", "Hello"},
        {"no bar before >", "fr", "en", "<|hy_x>Hello", "<|hy_x>Hello"},
        {"> right after hy_", "fr", "en", "<|hy_>Hello", "<|hy_>Hello"},
        {"lone < and other tokens kept", "fr", "en", "a < b <|endoftext|>", "a < b <|endoftext|>"},
        {"labels removed repeatedly", "zh", "en", "Translation: 译文：Hello", "Hello"},
        {"label without space", "zh", "en", "translation:hello", "hello"},
        {"label in capitals kept", "zh", "en", "TRANSLATION: Hello", "TRANSLATION: Hello"},
        {"trailing source tag", "zh", "en", "Hello </source>", "Hello"},
        {"context then source tag", "zh", "en", "Hello</context></source>", "Hello"},
        {"source then context tag", "zh", "en", "Hello</source></context>", "Hello</source>"},
        {"zh target: latin line after content stops", "en", "zh", "你好。\nHello.", "你好。"},
        {"zh target: leading latin echo skipped", "en", "zh", "Hello.\n你好。", "你好。"},
        {"zh target: note stops", "en", "zh", "你好\n\n说明：这是", "你好"},
        {"zh target: item 7 is kept", "en", "zh", "你好\n7. 备注", "你好\n7. 备注"},
        {"zh target: item 3 stops", "en", "zh", "你好\n3. 备注", "你好"},
        {"zh target: rule stops", "en", "zh", "你好\n---\n更多", "你好"},
        {"zh target: english only", "en", "zh", "Hello world", ""},
        {"fr target: no line filter", "zh", "fr", "Bonjour\n\n说明", "Bonjour\n\n说明"},
        {"en target of zh: echo dropped", "zh", "en", "Hello\n你好", "Hello"},
        {"en target of zh: full-width comma keeps", "zh", "en", "Hello\n你好，世界", "Hello\n你好，世界"},
        {"en target of fr: kept", "fr", "en", "Hello\n你好", "Hello\n你好"},
        {"crlf lines", "zh", "en", "Hello\r\n你好\r\nWorld", "Hello\nWorld"},
        {"repeated paragraph", "fr", "en", "Hello world.\n\nhello, WORLD", "Hello world."},
        {"only the latest key counts", "fr", "en", "A\n\nB\n\nA", "A\n\nB\n\nA"},
        {"empty key leaves the reference", "fr", "en", "A\n\n...\n\na", "A\n\n..."},
        {"only tokens", "zh", "en", HEAD + TAIL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The repeated-paragraph rows compare keys that ignore case and punctuation, so "Hello
        // world." equals "hello, WORLD". Only the latest key counts: A, B, A stays whole. A
        // paragraph of dots has an empty key and is kept without replacing the key of A, so the
        // "a" after it is still dropped.
        EXPECT_EQ(clean_llm_translation(c.raw, c.source, c.target), c.cleaned);
    }
}

TEST(TranslationPrompt, OutputBudgetCountsCharacters) {
    EXPECT_EQ(llm_max_tokens(""), 64u);
    EXPECT_EQ(llm_max_tokens(std::string(10, 'a')), 64u);
    EXPECT_EQ(llm_max_tokens(std::string(40, 'a')), 80u);
    EXPECT_EQ(llm_max_tokens(std::string(600, 'a')), 1024u);
    // 33 characters give 66, just above the floor of 64; their 99 bytes would give 198.
    EXPECT_EQ(llm_max_tokens("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三"), 66u);
}

}  // namespace
}  // namespace ql::translation
