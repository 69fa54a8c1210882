#pragma once

#include <string>
#include <string_view>

namespace ql::assets {

// The path of a request without query and fragment, one trailing "/" removed, percent
// escapes decoded (invalid UTF-8 becomes U+FFFD), and the leading "/" removed; "index.html"
// when nothing is left. Accepts a bare path or a whole URL.
std::string request_asset_path(std::string_view request);

// Decodes %XX escapes; a malformed escape stays as written.
std::string percent_decode(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace ql::assets
