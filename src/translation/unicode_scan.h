#pragma once
// Code-point walks over UTF-8 text for the translation rules: white space, counting and
// trimming. Invalid bytes count as one character each (U+FFFD), so a walk never stalls.

#include <cstddef>
#include <string>
#include <string_view>

namespace ql::translation {

// One code point at `at` and its byte length.
struct CodePoint {
    char32_t cp = 0;
    std::size_t bytes = 1;
};
CodePoint code_point_at(std::string_view text, std::size_t at);

// Calls f(cp) for each code point, in order.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint c = code_point_at(text, i);
        f(c.cp);
        i += c.bytes;
    }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode scalar values of the text.
std::size_t char_count(std::string_view text);
// White space removed from both ends, the start or the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// The first n characters.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace ql::translation
