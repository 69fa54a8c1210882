#pragma once
// The fatal start-up dialog's words in the interface language. It comes before any page has
// run, so the language is the one a page starts with when none was chosen: the locale's.

#include <string>
#include <string_view>

namespace ql::app {

struct StartupErrorText {
    std::string caption;
    std::string lead;  // the sentence before the error itself
};

// "en", "zh", "zh-Hant", "ja" or "ko" for a locale name such as "zh_TW.UTF-8" (as the page
// maps the web engine's language tag from it); anything else is "en".
std::string_view language_of_locale(std::string_view locale);

// The locale of messages: LC_ALL, else LC_MESSAGES, else LANG (the first one set).
std::string message_locale();

// A database that cannot be opened ends start-up with this.
StartupErrorText database_failure_text(std::string_view language);

}  // namespace ql::app
