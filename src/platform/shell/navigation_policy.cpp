#include "platform/shell/navigation_policy.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/shell/shell_types.h"

namespace ql::platform::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The authority ends at the first "/", "?" or "#".
std::string_view authority_after(std::string_view uri, std::size_t start) {
    auto end = uri.find_first_of("/?#", start);
    return uri.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    const std::string prefix = std::string(APP_SCHEME) + "://";
    if (uri.size() < prefix.size() || lower(uri.substr(0, prefix.size())) != prefix) return false;
    // Exact host, no user info and no port: "quorumlane://localhost.evil/" is not ours.
    return lower(authority_after(uri, prefix.size())) == APP_HOST;
}

bool is_web_uri(std::string_view uri) {
    std::string head = lower(uri.substr(0, std::min<std::size_t>(uri.size(), 8)));
    std::size_t start;
    if (head.rfind("http://", 0) == 0) start = 7;
    else if (head.rfind("https://", 0) == 0) start = 8;
    else return false;
    auto authority = authority_after(uri, start);
    if (authority.empty()) return false;
    // Control characters and blanks never belong in an address handed to the system.
    return std::none_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace ql::platform::shell
