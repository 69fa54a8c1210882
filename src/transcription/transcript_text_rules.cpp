/*
 * Classifies, counts, compares and cuts UTF-8 recogniser text in forward scans. The scans step
 * through decode_at, which turns bytes into code points; the cut searches feed these to a
 * RoughCounter, and the comparisons reduce them to lower-case UTF-16. A returned cut is a byte
 * offset at which the caller can split, and it may equal text.size(), which leaves an empty
 * remainder. No state outlives a call. Offsets go through ICU as 32-bit signed values, so a text
 * must stay below 2 GiB.
 */
#include "transcription/transcript_text_rules.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace ql::transcription {
namespace {

// Lies above U+4E00, so RoughCounter counts it as a high character, while normalized drops it
// because it is not alphanumeric.
constexpr char32_t REPLACEMENT = 0xFFFD;

// One character of a UTF-8 text; an invalid byte reads as U+FFFD of length 1.
struct Utf8Char {
    char32_t c;
    std::size_t end;  // byte offset after the character
};

// Requires i < s.size(). ASCII is answered without ICU; otherwise U8_NEXT moves pos past the
// sequence and sets c negative when it is ill-formed. The end is always greater than i, which is
// what lets the scan loops finish.
Utf8Char decode_at(std::string_view s, std::size_t i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return {static_cast<unsigned char>(s[i]), i + 1};
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    auto pos = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(p, pos, len, c);
    return {c < 0 ? REPLACEMENT : static_cast<char32_t>(c), static_cast<std::size_t>(pos)};
}

bool is_ascii_punctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool is_sentence_end_mark(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}

bool is_closing_mark(char32_t c) { return c == U'"' || c == 0x300D || c == 0x3011 || c == 0xFF09; }

// A plain space is included, so in English text a gap between words can serve as a cut; a tab or
// line break cannot.
bool is_clause_break_mark(char32_t c) {
    return c == U' ' || c == U',' || c == U';' || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B || c == 0x3001;
}

// Rough-unit counting, one character at a time.
struct RoughCounter {
    std::size_t count = 0;
    bool in_run = false;

    // Only white space or a high character ends a run, so "a,b" is one unit and "hi 你好ok" is four:
    // hi, two ideographs, ok. The full stop U+3002 lies below U+4E00 and starts or joins a run,
    // whereas the full-width comma U+FF0C counts by itself.
    void take(char32_t c) {
        if (is_white_space(c)) {
            in_run = false;
        } else if (is_high_char(c)) {
            ++count;
            in_run = false;
        } else if (!in_run) {
            ++count;
            in_run = true;
        }
    }
};

// First position from `from` whose byte is not a line feed, carriage return or space.
std::size_t skip_line_space(std::string_view text, std::size_t from) {
    while (from < text.size() && (text[from] == '\n' || text[from] == '\r' || text[from] == ' ')) ++from;
    return from;
}

// First position from `from` that is not white space; remembers the last answer so that a
// run of clause-break spaces is skipped once, keeping the scans linear.
class WhiteSpaceSkipper {
public:
    explicit WhiteSpaceSkipper(std::string_view text) : text_(text) {}
    std::size_t skip(std::size_t from) {
        // Everything between last_from_ and last_to_ is white space, so a start inside that range
        // has the same answer and needs no new scan.
        if (from < last_from_ || from > last_to_) {
            last_from_ = from;
            last_to_ = from;
            while (last_to_ < text_.size()) {
                auto ch = decode_at(text_, last_to_);
                if (!is_white_space(ch.c)) break;
                last_to_ = ch.end;
            }
        }
        return last_to_;
    }

private:
    std::string_view text_;
    std::size_t last_from_ = 1;
    std::size_t last_to_ = 0;  // empty cache: no `from` lies in [1, 0]
};

// The mark itself is counted before the minimum is tested. With want_last the scan runs to the end
// of the text and keeps overwriting found; otherwise it returns at the first hit.
std::optional<std::size_t> sentence_end_search(std::string_view text, std::size_t min_units, bool want_last) {
    RoughCounter counter;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = decode_at(text, i);
        counter.take(ch.c);
        i = ch.end;
        if (!is_sentence_end_mark(ch.c)) continue;
        bool ends = i >= text.size();
        if (!ends) {
            const auto next = decode_at(text, i).c;
            // Looking at the next character keeps the dot in "3.14" from ending a sentence, and in
            // "what?!" only the last mark can end it.
            ends = is_white_space(next) || is_closing_mark(next) || is_high_char(next);
        }
        // The count runs from the start of the text, not from the previous mark, so a short
        // opening such as "OK." is passed over and joined to what follows.
        if (!ends || counter.count < min_units) continue;
        found = skip_line_space(text, i);
        if (!want_last) return found;
    }
    return found;
}

// Appends the full lower-case mapping of one alphanumeric character.
void append_normalized(char32_t c, std::u16string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char16_t>(c >= U'A' && c <= U'Z' ? c + 32 : c));
        return;
    }
    UChar src[2];
    int32_t n = 0;
    UBool error = false;
    U16_APPEND(src, n, 2, static_cast<UChar32>(c), error);
    (void)error;  // a valid code point always fits in two units
    // Lower-casing one character can yield several units, hence more room than src has. If the
    // mapping fails or does not fit, the character is appended unchanged.
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t m = u_strToLower(dst, 8, src, n, "", &status);
    if (U_FAILURE(status) || m > 8) {
        out.append(reinterpret_cast<const char16_t*>(src), static_cast<std::size_t>(n));
    } else {
        out.append(reinterpret_cast<const char16_t*>(dst), static_cast<std::size_t>(m));
    }
}

// Appends the full lower-case mapping of every alphanumeric character.
std::u16string normalized(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = decode_at(text, i);
        i = ch.end;
        if (is_alphanumeric(ch.c)) append_normalized(ch.c, out);
    }
    return out;
}

}  // namespace

// The White_Space property's 25 characters, listed so that the scans need no table look-up.
bool is_white_space(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Not a subset of is_high_char: U+3400 to U+4DBF counts here but lies below U+4E00, while Hangul
// and full-width marks are high characters but not ideographs.
bool is_cjk_ideograph(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2CEAF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_high_char(char32_t c) { return c >= 0x4E00; }

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    const auto cp = static_cast<UChar32>(c);
    // Ideographs are Alphabetic too, so the normalised comparisons keep Chinese text and drop only
    // marks, symbols and spaces.
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// A piece containing an ideograph adds its ideographs but no word. "用abc模型 ok, go" gives 3
// ideographs plus ok and go, 5 in all; abc adds nothing. An apostrophe also separates, so "don't"
// is two words.
std::size_t count_units(std::string_view text) {
    std::size_t ideographs = 0;
    std::size_t words = 0;
    bool piece_has_ideograph = false;
    bool piece_has_alnum = false;
    auto end_piece = [&] {
        if (piece_has_alnum && !piece_has_ideograph) ++words;
        piece_has_ideograph = piece_has_alnum = false;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = decode_at(text, i);
        i = ch.end;
        if (is_white_space(ch.c) || is_ascii_punctuation(ch.c)) {
            end_piece();
        } else if (is_cjk_ideograph(ch.c)) {
            ++ideographs;
            piece_has_ideograph = true;
        } else if (is_alphanumeric(ch.c)) {
            piece_has_alnum = true;
        }
    }
    // The last piece has no separator behind it and would otherwise go uncounted.
    end_piece();
    return ideographs + words;
}

std::size_t rough_units(std::string_view text) {
    RoughCounter counter;
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = decode_at(text, i);
        counter.take(ch.c);
        i = ch.end;
    }
    return counter.count;
}

// Compares bytes, then backs off to a character start. E4 BD A0 against E4 BD A1 matches two bytes
// and gives 0. Both texts are floored because the stop can be inside a character in one and at the
// end of the other.
std::size_t common_prefix_len(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    // A difference inside a multi-byte character leaves that character out.
    return std::min(floor_char_boundary(a, i), floor_char_boundary(b, i));
}

// Here the expected beginning is the second argument, the reverse of normalized_prefix_end.
// "Hello, World" begins with "hello world", since comma and space drop out.
bool is_normalized_prefix(std::string_view a, std::string_view b) {
    const auto nb = normalized(b);
    if (nb.empty()) return false;
    const auto na = normalized(a);
    return na.size() >= nb.size() && na.compare(0, nb.size(), nb) == 0;
}

// For prefix "Hello" and text "hello, world" the first loop stops at 5, and the second passes the
// comma and space and returns 7.
std::optional<std::size_t> normalized_prefix_end(std::string_view prefix, std::string_view text) {
    const auto want = normalized(prefix);
    if (want.empty()) return std::nullopt;
    std::u16string got;
    std::size_t i = 0;
    while (i < text.size() && got.size() < want.size()) {
        const auto ch = decode_at(text, i);
        i = ch.end;
        if (is_alphanumeric(ch.c)) append_normalized(ch.c, got);
    }
    // Differs when text ran out early, when a character does not match, or when the last mapping
    // made got longer than want.
    if (got != want) return std::nullopt;
    while (i < text.size()) {
        const auto ch = decode_at(text, i);
        if (!is_white_space(ch.c) && !is_sentence_end_mark(ch.c) && !is_clause_break_mark(ch.c) &&
            !is_closing_mark(ch.c))
            break;
        i = ch.end;
    }
    return i;
}

std::optional<std::size_t> find_sentence_end(std::string_view text, std::size_t min_units) {
    return sentence_end_search(text, min_units, false);
}

std::optional<std::size_t> find_last_sentence_end(std::string_view text, std::size_t min_units) {
    return sentence_end_search(text, min_units, true);
}

// Remembers the latest break and the units before it. Reaching 100 units forces a cut: at that
// break if at least 8 units precede it, else right here. A text ending with 60 to 99 units is cut
// only at such a break, so 70 units whose last break came after 5 give nothing.
std::optional<std::size_t> find_clause_break(std::string_view text) {
    RoughCounter counter;
    WhiteSpaceSkipper skipper(text);
    std::optional<std::size_t> latest_cut;
    std::size_t latest_size = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = decode_at(text, i);
        counter.take(ch.c);
        i = ch.end;
        const bool is_break = is_clause_break_mark(ch.c);
        if (is_break) {
            latest_cut = skipper.skip(i);
            latest_size = counter.count;
        }
        if (counter.count < CLAUSE_HARD_UNITS) continue;
        if (is_break) return latest_cut;
        if (latest_cut && latest_size >= CLAUSE_MIN_UNITS) return latest_cut;
        return i;  // hard cut right after this character, even inside a word
    }
    if (counter.count >= CLAUSE_SOFT_UNITS && latest_cut && latest_size >= CLAUSE_MIN_UNITS) return latest_cut;
    return std::nullopt;
}

std::optional<std::size_t> find_clause_break_after(std::string_view text, std::size_t min_units) {
    RoughCounter counter;
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = decode_at(text, i);
        counter.take(ch.c);
        i = ch.end;
        if (is_clause_break_mark(ch.c) && counter.count >= min_units) {
            return WhiteSpaceSkipper(text).skip(i);
        }
    }
    return std::nullopt;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
    // Must come first, since the loop below reads text[pos].
    if (pos >= text.size()) return text.size();
    // At most three continuation bytes precede a character's first byte.
    for (int back = 0; back < 3 && pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80; ++back) --pos;
    return pos;
}

std::size_t leading_white_space_len(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto ch = decode_at(text, i);
        if (!is_white_space(ch.c)) break;
        i = ch.end;
    }
    return i;
}

std::string_view trim_white_space(std::string_view text) {
    text.remove_prefix(leading_white_space_len(text));
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    auto end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        // U8_PREV moves its offset before the character is known to be white space, so it works on
        // a copy; end follows only when the character is dropped. An ill-formed byte stops the
        // trimming.
        auto prev = end;
        UChar32 c;
        U8_PREV(p, 0, prev, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace ql::transcription
