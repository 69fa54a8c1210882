/*
 * Picks the words of the dialog shown when the database stops start-up. The environment gives a
 * locale name, the name is reduced to one of five language codes, and the code selects a caption
 * and a lead sentence, with English as the fallback at each step.
 */
#include "app/startup_error_text.h"

#include <algorithm>
#include <cctype>

#include "platform/process/system_facts.h"

namespace ql::app {

std::string_view language_of_locale(std::string_view locale) {
    // Cuts the encoding and modifier: "zh_TW.UTF-8" becomes "zh_TW", then "zh-tw" below, which
    // gives "zh-Hant". With neither mark present the whole name is kept.
    std::string tag(locale.substr(0, locale.find_first_of(".@")));
    std::replace(tag.begin(), tag.end(), '_', '-');
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tag.starts_with("zh")) {
        const bool traditional = tag.starts_with("zh-tw") || tag.starts_with("zh-hk") || tag.starts_with("zh-mo") ||
                                 tag.starts_with("zh-hant");
        return traditional ? "zh-Hant" : "zh";
    }
    if (tag.starts_with("ko")) return "ko";
    if (tag.starts_with("ja")) return "ja";
    return "en";
}

std::string message_locale() {
    // A variable that is set but empty counts as unset, so the next one is tried.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto value = platform::env_utf8(name); value && !value->empty()) return *value;
    return {};
}

StartupErrorText database_failure_text(std::string_view language) {
    if (language == "zh") return {"Quorumlane 启动失败", "数据库初始化失败，应用无法启动。"};
    if (language == "zh-Hant") return {"Quorumlane 啟動失敗", "資料庫初始化失敗，應用程式無法啟動。"};
    if (language == "ja") return {"Quorumlane を起動できません", "データベースを初期化できないため、アプリを起動できません。"};
    if (language == "ko") return {"Quorumlane 시작 실패", "데이터베이스를 초기화하지 못해 앱을 시작할 수 없습니다."};
    return {"Quorumlane could not start", "The database could not be initialised, so the application cannot start."};
}

}  // namespace ql::app
