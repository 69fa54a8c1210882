#pragma once
// Which addresses a window may show (the system's own: platform/open/web_address.h).

#include <string_view>

namespace ql::platform::shell {

// An address of the application origin ("quorumlane://localhost/…").
bool is_app_uri(std::string_view uri);

}  // namespace ql::platform::shell
