#pragma once
// Text helpers for device names (UTF-8).

#include <string>
#include <string_view>

namespace ql::audio {

// Removes Unicode white space at both ends.
std::string trim_white_space(std::string_view text);
// Full Unicode lower-case mapping; invalid UTF-8 is lower-cased byte-wise (ASCII only).
std::string to_lower_unicode(std::string_view text);
bool ends_with_ascii_case_insensitive(std::string_view text, std::string_view suffix);
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace ql::audio
