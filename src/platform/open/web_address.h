#pragma once
// Which addresses the shell may hand to the system, and the plain address helpers the window's
// own navigation check shares.

#include <string>
#include <string_view>

namespace ql::platform {

// An absolute http or https address with a host: the only kind the shell hands to the
// system's default handler.
bool is_web_uri(std::string_view uri);

// ASCII lower case; other bytes unchanged.
std::string lower_ascii(std::string_view s);
// The authority of `uri` from `start` up to the first "/", "?" or "#".
std::string_view uri_authority(std::string_view uri, std::size_t start);

}  // namespace ql::platform
