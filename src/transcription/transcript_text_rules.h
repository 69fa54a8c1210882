#pragma once
// Pure measures and cut searches on recogniser text that mixes Chinese and English.
// Texts are UTF-8; every position is a byte offset on a character boundary. Each function
// is one linear pass (two for the normalised comparison), so they can run on every result
// a streaming recogniser delivers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ql::transcription {

// The unit minimum the streaming flow uses for sentence ends.
inline constexpr std::size_t SENTENCE_MIN_UNITS = 8;
// The unit minimum the streaming flow uses for `find_clause_break_after`.
inline constexpr std::size_t CLAUSE_AFTER_MIN_UNITS = 60;
// The fixed limits of `find_clause_break`.
inline constexpr std::size_t CLAUSE_SOFT_UNITS = 60;
inline constexpr std::size_t CLAUSE_HARD_UNITS = 100;
inline constexpr std::size_t CLAUSE_MIN_UNITS = 8;

// Character classes.
bool is_white_space(char32_t c);       // Unicode White_Space
bool is_cjk_ideograph(char32_t c);     // the CJK ideograph blocks counted as units
bool is_high_char(char32_t c);         // U+4E00 and above
bool is_alphanumeric(char32_t c);      // Alphabetic or Numeric

// CJK ideographs plus words (pieces between white space and ASCII punctuation that hold
// no ideograph and at least one alphanumeric character).
std::size_t count_units(std::string_view text);
// Rough units: each high character 1, each run of other non-white-space characters 1.
std::size_t rough_units(std::string_view text);

// Byte length of the longest run of equal characters at the start of both.
std::size_t common_prefix_len(std::string_view a, std::string_view b);
// True when b, reduced to its lower-cased alphanumeric characters, is non-empty and a
// prefix of a reduced the same way.
bool is_normalized_prefix(std::string_view a, std::string_view b);
// Where `text` has gone past all of `prefix`, compared as above: after the character that
// completes it and the marks and white space that follow; nothing when `text` does not begin
// with `prefix` that way or `prefix` has no alphanumeric character.
std::optional<std::size_t> normalized_prefix_end(std::string_view prefix, std::string_view text);

// The first (last) sentence end after at least `min_units` rough units; the cut lies past
// the mark and any following spaces and line breaks.
std::optional<std::size_t> find_sentence_end(std::string_view text, std::size_t min_units);
std::optional<std::size_t> find_last_sentence_end(std::string_view text, std::size_t min_units);
// A clause break once the text is long (60 rough units), or a hard cut at 100.
std::optional<std::size_t> find_clause_break(std::string_view text);
// The first clause break after at least `min_units` rough units.
std::optional<std::size_t> find_clause_break_after(std::string_view text, std::size_t min_units);

// `pos` (at most the text's length) moved back to the start of its character.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);
// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);
// The bytes of white space at the start of the text.
std::size_t leading_white_space_len(std::string_view text);

}  // namespace ql::transcription
