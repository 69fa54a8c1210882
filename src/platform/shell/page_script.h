#pragma once
// The script the shell puts into every page of its windows before the page's own scripts:
// the invoke entry point and the event delivery.

namespace ql::platform::shell {

// Name of the script message handler the page posts to.
inline constexpr const char* IPC_HANDLER_NAME = "ql";

const char* page_script();

}  // namespace ql::platform::shell
