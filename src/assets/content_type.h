#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ql::assets {

// The type recognised from the leading bytes (images, fonts, PDF, HTML), if any.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

// The content type of a served file: ".svg" by name, else by content, else (nothing
// recognised, or plain text) by the extension of the requested path.
std::string content_type_for(std::string_view request_path, std::string_view bytes);

}  // namespace ql::assets
