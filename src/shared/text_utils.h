#pragma once
// UTF-8 helpers for text from outside: lenient decoding and Unicode white space.

#include <string>
#include <string_view>

namespace ql::shared {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ql::shared
