#pragma once
// Which addresses a window may show, and which the shell may hand to the system.

#include <string_view>

namespace ql::platform::shell {

// An address of the application origin ("quorumlane://localhost/…").
bool is_app_uri(std::string_view uri);

// An absolute http or https address with a host: the only kind the shell hands to the
// system's default handler.
bool is_web_uri(std::string_view uri);

}  // namespace ql::platform::shell
