#pragma once
// The language the user reads the program in, for the texts the native side writes on its own
// (crash files, toasts): the page's once it has told it, else the desktop locale's that
// start-up found, else English. Safe from any thread; the index read is async-signal-safe.

#include <string_view>

namespace ql::shared {

// Positions of INTERFACE_LANGUAGES; text tables of the five languages follow this order.
enum class InterfaceLanguage { En, Zh, ZhHant, Ja, Ko };
inline constexpr std::string_view INTERFACE_LANGUAGES[] = {"en", "zh", "zh-Hant", "ja", "ko"};

// False, and nothing changes, for a code that is none of the five.
bool set_interface_language(std::string_view code);
// What start-up read from the desktop's locale: the fallback until a page tells its own.
void set_system_language(std::string_view code);

InterfaceLanguage interface_language() noexcept;
inline std::string_view interface_language_code() noexcept {
    return INTERFACE_LANGUAGES[static_cast<int>(interface_language())];
}

}  // namespace ql::shared
