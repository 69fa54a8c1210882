#include "platform/shell/navigation_policy.h"

#include <string>

#include "platform/open/web_address.h"
#include "platform/shell/shell_types.h"

namespace ql::platform::shell {

bool is_app_uri(std::string_view uri) {
    const std::string prefix = std::string(APP_SCHEME) + "://";
    if (uri.size() < prefix.size() || lower_ascii(uri.substr(0, prefix.size())) != prefix) return false;
    // Exact host, no user info and no port: "quorumlane://localhost.evil/" is not ours.
    return lower_ascii(uri_authority(uri, prefix.size())) == APP_HOST;
}

}  // namespace ql::platform::shell
