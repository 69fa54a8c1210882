/*
 * Builds the prompt for the language models and reduces their raw answer to the bare translation.
 * A prompt is either the strict transcript form or a one-line request, set between the chat
 * markers. Cleaning runs in a fixed order: special tokens, leading labels, trailing tags, a line
 * filter chosen by language, repeated paragraphs. The order matters, because a label is recognised
 * only at the very start, once tokens and spaces before it are gone. No state is shared between
 * calls.
 */
#include "translation/llm_prompt.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "translation/translation_plan.h"
#include "translation/unicode_scan.h"

namespace ql::translation {
namespace {

// Cantonese and Traditional Chinese count as Chinese, so they get the same prompt wording and the
// same line filter.
bool is_chinese_code(std::string_view c) { return c == "zh" || c == "yue" || c == "zh-Hant"; }
bool is_cjk_source(std::string_view c) { return is_chinese_code(c) || c == "ja" || c == "ko"; }

// The names are placed by index because the target appears several times. The cleaning steps below
// catch answers that ignore these rules.
std::string transcript_instruction(std::string_view s, std::string_view t, bool chinese) {
    if (chinese) {
        return fmt::format(
            "把 <source> 标签内的{0}翻译成{1}。\n"
            "硬性要求：\n"
            "1. 只输出 <source> 内容的{1}译文，不得输出原文、双语对照、标签本身、前文或任何说明文字；\n"
            "2. 不要写「译文：」「{1}：」「来源：」等任何前缀；\n"
            "3. 修正语音识别错误与同音词，省略语气词，输出流畅自然的口语翻译；\n"
            "4. 不要解释、不要备注、不要复述前文。",
            s, t);
    }
    return fmt::format(
        "Translate the {0} text inside the <source> tag into {1}.\n"
        "Hard requirements:\n"
        "1. Output ONLY the {1} translation of the <source> content. Do NOT output the original text, bilingual "
        "pairs, the tags themselves, any preceding context, or explanations.\n"
        "2. Do not write prefixes such as \"Translation:\", \"{1}:\" or \"Source:\".\n"
        "3. Fix ASR errors and homophones, drop filler words, produce fluent conversational {1}.\n"
        "4. Never repeat or translate anything outside the <source> tag.",
        s, t);
}

// ---- cleaning steps ------------------------------------------------------------------

constexpr std::array<std::string_view, 3> BARS{"|", "｜", "│"};

// Byte length of a bar at `at`, 0 when none.
std::size_t bar_at(std::string_view s, std::size_t at) {
    // A position equal to the length is allowed and gives 0. The ASCII bar is one byte long, the
    // other two are three.
    for (auto b : BARS)
        if (s.substr(at).starts_with(b)) return b.size();
    return 0;
}
bool ends_with_bar(std::string_view s) {
    return std::any_of(BARS.begin(), BARS.end(), [&](std::string_view b) { return s.ends_with(b); });
}

// Removes a token made of an opening angle bracket, a bar, "hy_", a name, a bar and a closing
// bracket. The two bars may be of different kinds. Other uses of the bracket, as in "x < 3", stay.
std::string strip_special_tokens(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    for (;;) {
        const std::size_t lt = raw.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(raw.substr(i));
            return out;
        }
        out.append(raw.substr(i, lt - i));
        const std::size_t bar = bar_at(raw, lt + 1);
        const std::size_t hy = lt + 1 + bar;
        if (bar != 0 && raw.substr(hy).starts_with("hy_")) {
            const std::size_t body = hy + 3;
            const std::size_t gt = raw.find('>', body);
            // The name needs at least one byte, and a token that is never closed is kept as text.
            if (gt != std::string_view::npos && gt != body && ends_with_bar(raw.substr(0, gt))) {
                i = gt + 1;
                continue;
            }
        }
        // Steps over the bracket alone, so a real token that begins inside the rejected stretch is
        // still found.
        out.push_back('<');
        i = lt + 1;
    }
}

constexpr std::array<std::string_view, 24> LABELS{
    "Translation:", "translation:", "Translated:", "translated:", "Translate:", "translate:",
    "English:",     "Chinese:",     "译文：",      "翻译：",      "英文：",     "中文：",
    "来源：",       "来源:",        "Source:",     "source:",     "前文：",     "前文:",
    "上下文：",     "Context:",     "<source>",    "</source>",   "<context>",  "</context>",
};

// Starts again from the first label after a hit, so stacked labels go in whatever order they come:
// "Translation: English: Hi" becomes "English: Hi", then "Hi". Each hit shortens the text, so the
// loop ends.
std::string_view strip_leading_labels(std::string_view text) {
    for (bool again = true; again;) {
        again = false;
        for (auto label : LABELS) {
            if (text.starts_with(label)) {
                text = trim_start(text.substr(label.size()));
                again = true;
                break;
            }
        }
    }
    return text;
}

// Repeats of one tag are removed before the next tag is tried. Without a match the text comes back
// untrimmed.
std::string_view strip_trailing_tags(std::string_view text) {
    for (std::string_view tag : {"</source>", "</context>", "<source>", "<context>"}) {
        for (;;) {
            const std::string_view end_trimmed = trim_end(text);
            if (!end_trimmed.ends_with(tag)) break;
            text = trim_end(end_trimmed.substr(0, end_trimmed.size() - tag.size()));
        }
    }
    return text;
}

// Lines as text iteration gives them: split at "\n", one "\r" before it dropped, no empty
// last line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        std::string_view line = text.substr(i, nl - i);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        i = nl + 1;
    }
    return lines;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out.append(sep);
        out.append(parts[k]);
    }
    return out;
}

// Accented letters are included, so French or Vietnamese lines count as Latin too.
bool is_latin_letter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F) ||
           (c >= 0x1E00 && c <= 0x1EFF);
}

// Expects a trimmed, non-empty line. Markdown marks and the numbers "1. " to "6. " count at the
// start of the line, the three note words anywhere in it.
bool stops_chinese_output(std::string_view t) {
    if (t == "---" || t == "***") return true;
    if (t.starts_with("**") || t.starts_with("* ") || t.starts_with("- ")) return true;
    if (t.size() >= 3 && t[0] >= '1' && t[0] <= '6' && t[1] == '.' && t[2] == ' ') return true;
    return t.find("说明") != std::string_view::npos || t.find("Note") != std::string_view::npos ||
           t.find("原文") != std::string_view::npos;
}

std::string chinese_target_filter(std::string_view text) {
    std::vector<std::string_view> kept;
    bool content_seen = false;
    for (std::string_view line : split_lines(text)) {
        const std::string_view t = trim(line);
        if (t.empty()) {
            // Blank lines are kept because they mark the paragraphs that drop_repeated_paragraphs
            // compares.
            kept.push_back(line);
            continue;
        }
        // Drops this line and everything after it.
        if (stops_chinese_output(t)) break;
        std::size_t n = 0, latin = 0;
        for_each_code_point(t, [&](char32_t c) {
            if (is_white_space(c)) return;
            ++n;
            if (is_latin_letter(c)) ++latin;
        });
        // Keeps a line while Latin letters make up less than 70 percent of its visible characters:
        // "GPT模型" has 3 of 5, and 30 < 35 keeps it; "Hello" has 5 of 5, and 50 < 35 fails.
        // Integers avoid rounding.
        if (10 * latin < 7 * n) {
            kept.push_back(line);
            content_seen = true;
        } else if (content_seen) {
            // Once a line with content has been kept, a mostly Latin line ends the output.
            break;
        }  // else: a leading echo of a Latin-script source, skipped
    }
    return std::string(trim_end(join(kept, "\n")));
}

bool is_cjk_echo_char(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x3000 && c <= 0x303F);
}

std::string english_target_filter(std::string_view text) {
    std::vector<std::string_view> kept;
    for (std::string_view line : split_lines(text)) {
        const std::string_view t = trim(line);
        // One character outside the CJK set keeps the line: "Hello 你好" stays, "你好。" goes. A blank
        // line has no such character and goes as well.
        bool other = false;
        for_each_code_point(t, [&](char32_t c) { other |= !is_cjk_echo_char(c); });
        if (other) kept.push_back(line);
    }
    return join(kept, "\n");
}

// Letters and digits in lower case, nothing else: "Hello, world!" and "hello world" both give
// "helloworld". A piece of pure punctuation gives an empty key.
std::u32string paragraph_key(std::string_view piece) {
    std::u32string key;
    for_each_code_point(piece, [&](char32_t c) {
        const auto cp = static_cast<UChar32>(c);
        const bool alnum = u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
                           u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        if (alnum) key.push_back(static_cast<char32_t>(u_tolower(cp)));
    });
    return key;
}

std::string drop_repeated_paragraphs(std::string text) {
    const std::string_view t = trim(text);
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0;;) {
        const std::size_t at = t.find("\n\n", i);
        if (at == std::string_view::npos) {
            pieces.push_back(t.substr(i));
            break;
        }
        pieces.push_back(t.substr(i, at - i));
        i = at + 2;
    }
    // A single paragraph is returned as it came; trimming is left to the caller.
    if (pieces.size() < 2) return text;
    std::vector<std::string_view> kept{pieces[0]};
    std::u32string reference = paragraph_key(pieces[0]);
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        std::u32string key = paragraph_key(pieces[k]);
        // Compares with the last kept paragraph that has a key, not with all earlier ones: A, A,
        // B, A becomes A, B, A. A piece without a key is kept and leaves the reference alone, so
        // in A, "...", A the last A is still dropped.
        if (!key.empty() && key == reference) continue;
        kept.push_back(pieces[k]);
        if (!key.empty()) reference = std::move(key);
    }
    return join(kept, "\n\n");
}

}  // namespace

std::string build_translation_prompt(std::string_view text, std::string_view source_lang,
                                     std::string_view target_lang, bool asr_mode) {
    std::string body;
    if (asr_mode) {
        // Chinese on either side selects the Chinese instructions here, while the plain form below
        // goes by the source alone: en to zh is then asked in English.
        const bool chinese = is_chinese_code(source_lang) || is_chinese_code(target_lang);
        body = transcript_instruction(language_name(source_lang).english, language_name(target_lang).english, chinese);
        body += "\n\n<source>\n";
        body.append(text);
        body += "\n</source>";
    } else {
        const auto names = language_name(target_lang);
        body = is_chinese_code(source_lang)
                   ? fmt::format("将以下文本翻译为{}，注意只需要输出翻译后的结果，不要额外解释", names.chinese)
                   : fmt::format(
                         "Translate the following text into {}. Only output the translated result, without any "
                         "additional explanation.",
                         names.english);
        body += ":\n\n";
        body.append(text);
    }
    std::string prompt(PROMPT_HEAD);
    prompt += body;
    // Ends on the assistant marker, so the model continues with the answer.
    prompt.append(PROMPT_TAIL);
    return prompt;
}

std::string clean_llm_translation(std::string_view raw, std::string_view source_lang, std::string_view target_lang) {
    // Owns the bytes that the views below point into, so it must outlive them and stay unchanged.
    const std::string stripped = strip_special_tokens(raw);
    std::string_view text = trim(stripped);
    text = strip_leading_labels(text);
    text = strip_trailing_tags(text);
    std::string filtered;
    // At most one filter runs. Both tell an echo by its script, which would not work for a pair
    // such as German to English, so other pairs pass unfiltered.
    if (is_chinese_code(target_lang)) filtered = chinese_target_filter(text);
    else if (target_lang == "en" && is_cjk_source(source_lang)) filtered = english_target_filter(text);
    else filtered = std::string(text);
    const std::string deduplicated = drop_repeated_paragraphs(std::move(filtered));
    return std::string(trim(deduplicated));
}

// 5 characters give 64, 200 give 400, 512 or more give 1024. hymt2_request repeats the formula, so
// a change here does not reach it.
unsigned llm_max_tokens(std::string_view text) {
    const std::size_t c = char_count(text);
    return static_cast<unsigned>(std::min<std::size_t>(std::max<std::size_t>(2 * c, 64), 1024));
}

}  // namespace ql::translation
