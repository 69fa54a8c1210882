#pragma once
// The script the shell puts into every page of its windows before the page's own scripts:
// the page-side invoke entry point, joined to the web view's message channel.

#include <string>

namespace ql::platform::shell {

// Name of the script message handler the page posts to.
inline constexpr const char* IPC_HANDLER_NAME = "ql";

const std::string& page_script();

// The body of the function that hands one message text, its argument `m`, to the page's
// receiver. The text never changes, so the engine compiles it once and keeps it; the message
// goes in as data, never as script text to parse.
inline constexpr const char* RECEIVE_FUNCTION_BODY = "window.__QL_RECEIVE__ && window.__QL_RECEIVE__(m);";
inline constexpr const char* RECEIVE_ARGUMENT = "m";

}  // namespace ql::platform::shell
