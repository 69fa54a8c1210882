#pragma once
// UTF-8 helpers for text from outside: lenient decoding and Unicode white space.

#include <filesystem>
#include <string>
#include <string_view>

namespace ql::shared {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path as UTF-8 text for messages, invalid bytes replaced.
std::string path_text(const std::filesystem::path& path);
// A name from outside (a picked file, a title) for a log line: invalid UTF-8 replaced and
// control characters escaped ("\n", "\r", "\t", "\u{1b}"), so it can neither split a line
// nor forge one. Other characters stay as they are.
std::string log_text(std::string_view text);
// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ql::shared
