/*
 * Decides whether a text is a web address fit to hand on, judging scheme, authority and
 * characters, and holds the text helpers for that check.
 */
#include "platform/open/web_address.h"

#include <algorithm>
#include <cctype>

namespace ql::platform {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view uri_authority(std::string_view uri, std::size_t start) {
    auto end = uri.find_first_of("/?#", start);
    // "ab/c" from 0 gives "ab"; without a delimiter the rest is returned. start must not exceed
    // the length, or substr throws.
    return uri.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool is_web_uri(std::string_view uri) {
    std::string head = lower_ascii(uri.substr(0, std::min<std::size_t>(uri.size(), 8)));
    std::size_t start;
    if (head.rfind("http://", 0) == 0) start = 7;
    else if (head.rfind("https://", 0) == 0) start = 8;
    else return false;
    auto authority = uri_authority(uri, start);
    if (authority.empty()) return false;
    // Control characters and blanks never belong in an address handed to the system.
    return std::none_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace ql::platform
