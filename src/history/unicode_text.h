#pragma once
// Unicode rules for the texts of file names, links and speaker names, through ICU. Invalid
// UTF-8 bytes count as ordinary characters (never white space, never control characters).

#include <string>
#include <string_view>

namespace ql::history {

// Without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);
// Empty, or White_Space characters only.
bool is_blank(std::string_view text);
// Full Unicode lower case, independent of the locale ("TXT" -> "txt", "ΑΣ" -> "ας").
std::string to_lower(std::string_view text);
bool is_valid_utf8(std::string_view text);

// One character of UTF-8 text: the code point (-1 for an invalid byte) and its bytes.
struct Utf8Char {
    int cp;
    std::string_view bytes;
};
// The character that starts at `at`; `at` must be before the end.
Utf8Char utf8_char_at(std::string_view text, std::size_t at);
// General category Cc: U+0000 to U+001F and U+007F to U+009F.
bool is_control(int cp);
// General category Cf: invisible characters that change how text around them shows, such as
// the bidirectional overrides (U+202E) that can make "exe.txt" read as "txt.exe".
bool is_format(int cp);
bool is_white_space(int cp);

}  // namespace ql::history
