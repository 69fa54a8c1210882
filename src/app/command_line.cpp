/*
 * Turns the program's arguments into an action and supplies the texts printed for it, in the
 * user's language. parse_command_line() only reports what to do and prints nothing itself.
 * command_line_language() reduces the locale variables to one of the language codes in the table,
 * and the text functions look their wording up by that code. A code that is not in the table gets
 * the English entry, so a lookup always yields a text.
 */
#include "app/command_line.h"

#include <fmt/format.h>

namespace ql::app {
namespace {

// The table fills these fields by position, so their order must match its entries.
// `unknown_option`, `unexpected_argument` and `display_unreachable` are format strings with one
// `{}` each; `help` and `display_unset` are returned as they stand.
struct CommandLineTexts {
    const char* language;
    const char* help;
    const char* unknown_option;
    const char* unexpected_argument;
    const char* display_unset;
    const char* display_unreachable;
};

// One entry per interface language; the first is the fallback.
constexpr CommandLineTexts COMMAND_LINE_TEXTS[] = {
    {"en",
     "Usage: quorumlane [--help | --version]\n"
     "Records meetings, transcribes them live, translates and summarises them.\n\n"
     "  --help     show this help and exit\n"
     "  --version  show the version and exit\n",
     "quorumlane: unknown option '{}' (see 'quorumlane --help')\n",
     "quorumlane: unexpected argument '{}' (see 'quorumlane --help')\n",
     "quorumlane: no display: DISPLAY is not set; start it in a graphical session\n",
     "quorumlane: cannot open display '{}'; start it in a graphical session\n"},
    {"zh-CN",
     "用法：quorumlane [--help | --version]\n"
     "录制会议，实时转写，并进行翻译和总结。\n\n"
     "  --help     显示此帮助并退出\n"
     "  --version  显示版本并退出\n",
     "quorumlane：未知选项“{}”（请运行“quorumlane --help”查看用法）\n",
     "quorumlane：多余的参数“{}”（请运行“quorumlane --help”查看用法）\n",
     "quorumlane：没有显示：未设置 DISPLAY，请在图形会话中启动\n",
     "quorumlane：无法打开显示“{}”，请在图形会话中启动\n"},
    {"zh-TW",
     "用法：quorumlane [--help | --version]\n"
     "錄製會議，即時轉寫，並進行翻譯與摘要。\n\n"
     "  --help     顯示此說明並結束\n"
     "  --version  顯示版本並結束\n",
     "quorumlane：未知的選項「{}」（請執行「quorumlane --help」查看用法）\n",
     "quorumlane：多餘的引數「{}」（請執行「quorumlane --help」查看用法）\n",
     "quorumlane：沒有顯示器：未設定 DISPLAY，請在圖形工作階段中啟動\n",
     "quorumlane：無法開啟顯示器「{}」，請在圖形工作階段中啟動\n"},
    {"ja",
     "使い方: quorumlane [--help | --version]\n"
     "会議を録音し、リアルタイムで文字起こしし、翻訳と要約を行います。\n\n"
     "  --help     このヘルプを表示して終了します\n"
     "  --version  バージョンを表示して終了します\n",
     "quorumlane: 不明なオプション '{}' です（'quorumlane --help' で使い方を確認してください）\n",
     "quorumlane: 余分な引数 '{}' です（'quorumlane --help' で使い方を確認してください）\n",
     "quorumlane: ディスプレイがありません: DISPLAY が設定されていません。グラフィカルセッションで起動してください\n",
     "quorumlane: ディスプレイ '{}' を開けません。グラフィカルセッションで起動してください\n"},
    {"ko",
     "사용법: quorumlane [--help | --version]\n"
     "회의를 녹음하고 실시간으로 받아쓰며 번역하고 요약합니다.\n\n"
     "  --help     이 도움말을 표시하고 종료합니다\n"
     "  --version  버전을 표시하고 종료합니다\n",
     "quorumlane: 알 수 없는 옵션 '{}' ('quorumlane --help'로 사용법을 확인하세요)\n",
     "quorumlane: 불필요한 인수 '{}' ('quorumlane --help'로 사용법을 확인하세요)\n",
     "quorumlane: 디스플레이가 없습니다: DISPLAY가 설정되지 않았습니다. 그래픽 세션에서 실행하세요\n",
     "quorumlane: 디스플레이 '{}'을(를) 열 수 없습니다. 그래픽 세션에서 실행하세요\n"},
};

const CommandLineTexts& command_line_texts(const std::string& language) {
    for (const auto& t : COMMAND_LINE_TEXTS)
        if (language == t.language) return t;
    // The fallback is found by position, so the English entry has to stay first.
    return COMMAND_LINE_TEXTS[0];
}

}  // namespace

// Starts at index 1 because args[0] is the program's name. An empty list, or the name alone,
// leaves the default action. The first argument that is not accepted ends the parse and replaces
// an action found earlier: `--help foo` refuses `foo`.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options_end && a == "--") {
            options_end = true;
            continue;
        }
        // A lone `-` counts as a plain argument, and so does everything after `--`: `-- --help` is
        // refused as an unexpected argument, not read as the option.
        const bool looks_like_option = !options_end && a.size() > 1 && a[0] == '-';
        if (looks_like_option && (a == "--help" || a == "--version")) {
            // The first of the two options wins, so `--help --version` prints the help.
            if (line.action == CommandLineAction::Run)
                line.action = a == "--help" ? CommandLineAction::PrintHelp : CommandLineAction::PrintVersion;
            continue;
        }
        return {.action = CommandLineAction::Refuse, .refused = a, .refused_option = looks_like_option};
    }
    return line;
}

// The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES, LANG,
// which is the POSIX precedence for messages. Later ones are not consulted, even when the chosen
// language has no texts here.
std::string command_line_language(const char* lc_all, const char* lc_messages, const char* lang) {
    std::string locale;
    for (const char* v : {lc_all, lc_messages, lang})
        if (v && *v) {
            locale = v;
            break;
        }
    // language[_territory][.codeset][@modifier]
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    // `zh_TW.UTF-8` is first cut to `zh_TW`, then split into `zh` and `TW`. `C.UTF-8` becomes `C`
    // and, like an empty locale, ends as `en`.
    const std::string language = name.substr(0, name.find('_'));
    const std::string territory = name.find('_') == std::string::npos ? "" : name.substr(name.find('_') + 1);
    // Taiwan, Hong Kong and Macau get the traditional script; `zh` with another territory or none
    // gets the simplified one.
    if (language == "zh") return territory == "TW" || territory == "HK" || territory == "MO" ? "zh-TW" : "zh-CN";
    if (language == "ja" || language == "ko") return language;
    return "en";
}

std::string help_text(const std::string& language) { return command_line_texts(language).help; }

// Joined by the compiler, so QL_APP_VERSION must be defined as a string literal.
std::string version_text() { return "quorumlane " QL_APP_VERSION "\n"; }

std::string refused_argument_text(const std::string& language, const CommandLine& line) {
    const auto& t = command_line_texts(language);
    // The format string is chosen at run time, so fmt cannot check it while compiling: a
    // translation with a wrong placeholder would throw here. The refused argument is passed as a
    // value, so braces inside it are printed unchanged.
    return fmt::format(fmt::runtime(line.refused_option ? t.unknown_option : t.unexpected_argument), line.refused);
}

std::string no_display_text(const std::string& language, const std::string& display) {
    const auto& t = command_line_texts(language);
    // An empty `display` stands for DISPLAY not being set; otherwise the name that could not be
    // opened is put into the message.
    return display.empty() ? std::string(t.display_unset) : fmt::format(fmt::runtime(t.display_unreachable), display);
}

}  // namespace ql::app
