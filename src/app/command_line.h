#pragma once
// The program's command line: it takes no operands, only --help and --version.

#include <string>
#include <vector>

namespace ql::app {

enum class CommandLineAction { Run, PrintHelp, PrintVersion, Refuse };

struct CommandLine {
    CommandLineAction action = CommandLineAction::Run;
    std::string refused;           // the first argument refused, when action is Refuse
    bool refused_option = false;   // it looked like an option (not an operand)
};

// argv[0] is the program name and is skipped. Any argument it does not know is refused, wherever
// it stands; otherwise the first of --help and --version is answered. "--" ends the options.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The interface language of the command-line texts, from the POSIX locale variables
// (LC_ALL, then LC_MESSAGES, then LANG): "en", "zh-CN", "zh-TW", "ja" or "ko".
std::string command_line_language(const char* lc_all, const char* lc_messages, const char* lang);

// Texts written by the entry, each ended by a line feed.
std::string help_text(const std::string& language);
std::string version_text();
std::string refused_argument_text(const std::string& language, const CommandLine& line);
// `display` is the X display that could not be opened, empty when none is set.
std::string no_display_text(const std::string& language, const std::string& display);

// Exit codes of the command line's own answers.
inline constexpr int EXIT_CODE_USAGE = 2;
inline constexpr int EXIT_CODE_NO_DISPLAY = 1;

}  // namespace ql::app
