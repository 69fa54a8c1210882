/*
 * Picks the fixed labels, or formats the merge title, for one interface language. Both functions
 * compare the code exactly and fall back to Simplified Chinese, so a new language needs a branch
 * in each.
 */
#include "shared/file_texts.h"

#include <fmt/format.h>

namespace ql::shared {
namespace {

// Values follow the member order of FileTexts. The full-width colon stands without a space, while
// the English and Korean ones carry their own trailing space, so callers need not add one.
constexpr FileTexts FILE_TEXTS_ZH{"创建时间", "时长", "未知", "：", "_AI总结"};
constexpr FileTexts FILE_TEXTS_ZH_HANT{"建立時間", "時長", "未知", "：", "_AI總結"};
constexpr FileTexts FILE_TEXTS_EN{"Created", "Duration", "unknown", ": ", "_AI summary"};
constexpr FileTexts FILE_TEXTS_KO{"생성 시간", "길이", "알 수 없음", ": ", "_AI 요약"};
constexpr FileTexts FILE_TEXTS_JA{"作成日時", "長さ", "不明", "：", "_AI要約"};

}  // namespace

const FileTexts& file_texts(std::string_view lang) {
    if (lang == "en") return FILE_TEXTS_EN;
    if (lang == "zh-Hant") return FILE_TEXTS_ZH_HANT;
    if (lang == "ko") return FILE_TEXTS_KO;
    if (lang == "ja") return FILE_TEXTS_JA;
    return FILE_TEXTS_ZH;
}

// For "en", "Standup" and 3 the result is "Merged: Standup (3 recordings)".
std::string merged_title(std::string_view lang, std::string_view first_title, std::size_t count) {
    if (lang == "en") return fmt::format("Merged: {} ({} recordings)", first_title, count);
    if (lang == "zh-Hant") return fmt::format("合併：{} 等{}段", first_title, count);
    if (lang == "ko") return fmt::format("병합: {} 외 {}개", first_title, count);
    if (lang == "ja") return fmt::format("結合：{} など{}件", first_title, count);
    return fmt::format("合并：{} 等{}段", first_title, count);
}

}  // namespace ql::shared
