/*
 * Writes JSON with its own number and string formatting, parses it behind a nesting check, and
 * renders strings and doubles for debug text. Finite numbers to be formatted are first split into
 * sign, shortest digits and exponent, then laid out in plain or exponent form by limits that the
 * caller passes. The writer walks a value recursively and appends to one output string. Parsing
 * scans the raw text for depth before the library builds anything, and turns the library's
 * exceptions into error results.
 */
#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace ql::json {
namespace {

// Shortest round-trip digits of a finite value: sign, digit string, decimal exponent of the
// first digit (value = 0.d1d2... * 10^kk).
struct Digits {
    bool negative = false;
    std::string digits;
    int kk = 0;
};

template <class F>
Digits shortest_digits(F v) {
    // The longest shortest-form double takes 24 characters, so the conversion cannot run out of
    // room.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    Digits d;
    if (!s.empty() && s.front() == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    for (char c : s.substr(0, e)) {
        if (c != '.') d.digits.push_back(c);
    }
    int exp10 = 0;
    auto exp_text = s.substr(e + 1);
    // from_chars does not accept a leading plus, though it does take a minus.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    // The text has one digit before the point and `Digits` has none, hence one more.
    d.kk = exp10 + 1;
    return d;
}

// Plain decimal when min_kk < kk <= max_kk, otherwise 1e20 / 1.5e-7. Integral values keep ".0".
std::string layout(const Digits& d, int min_kk, int max_kk) {
    std::string out;
    if (d.negative) out.push_back('-');
    const int n = static_cast<int>(d.digits.size());
    // Zeros needed between the last digit and the point: "1" with kk 3 gives 2 and "100.0". When
    // negative, some digits belong after the point. Zero itself is "0" with kk 1 and comes out as
    // "0.0".
    const int k = d.kk - n;
    if (0 <= k && d.kk <= max_kk) {
        out += d.digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < d.kk && d.kk <= max_kk) {
        // "12345" with kk 4 splits into "1234.5".
        out += d.digits.substr(0, static_cast<std::size_t>(d.kk));
        out.push_back('.');
        out += d.digits.substr(static_cast<std::size_t>(d.kk));
    } else if (min_kk < d.kk && d.kk <= 0) {
        // "15" with kk -2 gets two zeros after the point: "0.0015".
        out += "0.";
        out.append(static_cast<std::size_t>(-d.kk), '0');
        out += d.digits;
    } else {
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back('.');
            out += d.digits.substr(1);
        }
        out.push_back('e');
        // The exponent counts from the first digit, one less than kk, and has neither plus sign
        // nor padding.
        out += std::to_string(d.kk - 1);
    }
    return out;
}

void append_hex4(std::string& out, unsigned v) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
    const unsigned char c = b(i);
    std::size_t len;
    // Limits for the second byte only. The narrower ones below shut out overlong forms, surrogates
    // and values above U+10FFFF; later bytes have the full range.
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Has to precede the reads below, which would otherwise run past a sequence cut off at the end
    // of the text.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t j = 2; j < len; ++j) {
        if (b(i + j) < 0x80 || b(i + j) > 0xBF) return 0;
    }
    return len;
}

// The output is valid UTF-8 whatever the input: valid sequences are copied unescaped, and an
// invalid byte is replaced singly before the scan resumes at the next one. A three-byte character
// cut after two bytes therefore gives two replacement characters.
void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        // Plain ASCII needs no escaping: copy the whole run at once.
        std::size_t run = i;
        while (run < s.size()) {
            const unsigned char p = static_cast<unsigned char>(s[run]);
            if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // `continue` here goes on with the enclosing loop, so only characters without a short
        // escape get past the switch.
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        if (c < 0x20) {
            append_hex4(out, c);
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not valid UTF-8
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out.push_back('"');
}

// Call only with an indent of 0 or more; a negative product would turn into a huge count.
void newline(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// A negative indent writes everything on one line without spaces, while 0 still breaks lines.
// `depth` is the level of `v` itself: children go one deeper and the closing bracket returns to
// it. The recursion goes as deep as the value nests.
template <class J>
void write(std::string& out, const J& v, int indent, int depth) {
    using nlohmann::detail::value_t;
    switch (v.type()) {
        // Binary and discarded values have no JSON form, so they are written like null.
        case value_t::null:
        case value_t::discarded:
        case value_t::binary:
            out += "null";
            return;
        case value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            return;
        case value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            return;
        case value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            return;
        case value_t::number_float:
            // Keeps ".0" on whole numbers, so 2.0 does not turn into the integer 2 when read back;
            // NaN and infinities become null.
            out += format_f64(v.template get<double>());
            return;
        case value_t::string:
            append_json_string(out, v.template get_ref<const std::string&>());
            return;
        case value_t::array: {
            // Handled first so that an indented dump does not put a line break between the
            // brackets.
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline(out, indent, depth + 1);
                write(out, item, indent, depth + 1);
            }
            if (indent >= 0) newline(out, indent, depth);
            out.push_back(']');
            return;
        }
        case value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline(out, indent, depth + 1);
                append_json_string(out, it.key());
                out += indent >= 0 ? ": " : ":";
                write(out, it.value(), indent, depth + 1);
            }
            if (indent >= 0) newline(out, indent, depth);
            out.push_back('}');
            return;
        }
    }
}

// Text that nests too deep is turned away before a tree is built, so `write`, with one recursion
// per level, never gets such a tree from here. `what` names the source in the message.
template <class J>
Result<J> parse_as(std::string_view text, std::string_view what) {
    if (nests_deeper_than(text)) return Error{ErrorKind::InvalidInput, fmt::format("parse {}: {}", what, too_deep_reason())};
    try {
        return J::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return Error{ErrorKind::InvalidInput, fmt::format("parse {}: {}", what, e.what())};
    }
}

}  // namespace

// One pass that counts open brackets outside strings. It does not check that kinds match or that
// the text is valid JSON: with a limit of 1, "[][]" passes and "[[" is too deep.
bool nests_deeper_than(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return true;
                break;
            case ']':
            case '}':
                // A stray closing bracket must not wrap the unsigned count; the malformed text is
                // left for the parser to reject.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

// Names the fixed limit, so it suits only checks made with MAX_NESTING_DEPTH.
std::string too_deep_reason() {
    return fmt::format("nesting deeper than {} levels", MAX_NESTING_DEPTH);
}

// Goes through the shortest text because a direct cast of 0.1f gives 0.10000000149011612, whereas
// this gives the double 0.1, which then prints as "0.1".
double f32_short(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    // Scientific form: the plain form writes large integral values with all their exact
    // digits instead of the shortest ones.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    double d = 0.0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

// Plain form covers 1e-5 up to but not including 1e16: 1e-5 gives "0.00001", 1e-6 stays "1e-6",
// and 1e16 has kk 17, over the limit.
std::string format_f64(double v) {
    if (!std::isfinite(v)) return "null";
    return layout(shortest_digits(v), -5, 16);
}

// Works on the float itself, so no widening digits appear. The plain range differs from that of
// doubles: from 1e-6 up to but not including 1e13.
std::string format_f32(float v) {
    if (!std::isfinite(v)) return "null";
    return layout(shortest_digits(v), -6, 13);
}

std::string dump(const ordered_json& value, int indent) {
    std::string out;
    write(out, value, indent, 0);
    return out;
}

std::string dump(const json& value, int indent) {
    std::string out;
    write(out, value, indent, 0);
    return out;
}

Result<ordered_json> parse_ordered(std::string_view text, std::string_view what) {
    return parse_as<ordered_json>(text, what);
}

Result<json> parse(std::string_view text, std::string_view what) {
    return parse_as<json>(text, what);
}

std::string debug_string(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out.push_back('"');
    return out;
}

// Unlike format_f64 it spells out non-finite values, and it leaves plain form sooner: 1e-5 is
// "1e-5" here and "0.00001" there.
std::string debug_f64(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Plain decimal for 1e-4 <= |v| < 1e16 (and zero), exponent form otherwise.
    return layout(shortest_digits(v), -4, 16);
}

}  // namespace ql::json
