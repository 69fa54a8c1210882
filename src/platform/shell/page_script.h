#pragma once
// The script the shell puts into every page of its windows before the page's own scripts:
// the page-side invoke entry point, joined to the web view's message channel.

#include <string>

namespace ql::platform::shell {

// Name of the script message handler the page posts to.
inline constexpr const char* IPC_HANDLER_NAME = "ql";

const std::string& page_script();

// The script that hands one message text to the page's receiver.
std::string receive_script(const std::string& message);

}  // namespace ql::platform::shell
