#pragma once
// JSON helpers shared by every writer of records, events and files.
//
// Build values with nlohmann (`ordered_json` keeps members in insertion = declaration
// order; plain `json` sorts keys) and turn them into text with ql::json::dump, never with
// nlohmann's own dump(): dump() writes every float in its shortest round-trip form with a
// decimal point kept for integral values (2.0), exponents as 1e-7 / 1e20, non-finite numbers
// as null, and replaces invalid UTF-8 instead of throwing.
//
// 32-bit floats come in two forms; pick the one the record asks for when storing the value:
//   j["confidence"] = f32_short(c);   // 0.85f -> 0.85 (shortest form that reads back as f32)
//   j["gain"]       = f32_wide(g);    // 0.1f  -> 0.10000000149011612 (widened to 64 bits)
// A float stored without either helper (j = f, or a member through nlohmann's
// NLOHMANN_DEFINE_TYPE_* macros) is widened, like f32_wide.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::json {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// The 64-bit value whose shortest text equals the shortest text of `v` as a 32-bit float.
// Non-finite values stay non-finite (written as null).
double f32_short(float v);
// The exact 64-bit widening of `v`.
constexpr double f32_wide(float v) { return static_cast<double>(v); }

// Absent -> null.
template <class T>
ordered_json optional_value(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Text of a value; indent < 0 is compact, otherwise pretty with that many spaces per level
// and ": " between key and value.
std::string dump(const ordered_json& value, int indent = -1);
std::string dump(const json& value, int indent = -1);

// Number texts as dump writes them: shortest round-trip digits, "2.0" for integral values,
// "null" when not finite.
std::string format_f64(double v);
std::string format_f32(float v);  // shortest form of the 32-bit value

// Deepest nesting of arrays and objects accepted in JSON read from outside (peers, files,
// the page). nlohmann's conversions, copies and dumps recurse once per level, so a text
// nested 100,000 deep would overflow a thread's stack; real documents stay within a few
// levels.
inline constexpr std::size_t MAX_NESTING_DEPTH = 128;

// True when the text opens more than max_depth arrays or objects inside one another
// (brackets inside strings do not count). Linear, no recursion; the text need not be valid.
bool nests_deeper_than(std::string_view text, std::size_t max_depth = MAX_NESTING_DEPTH);

// The reason given for a text that nests too deep, in the parser's own style.
std::string too_deep_reason();

// Parses JSON text; the error names the operation's subject: "parse <what>: <reason>".
// Texts nested deeper than MAX_NESTING_DEPTH are refused like malformed ones.
Result<ordered_json> parse_ordered(std::string_view text, std::string_view what = "JSON");
Result<json> parse(std::string_view text, std::string_view what = "JSON");

// nlohmann's parse(text, nullptr, false) with the depth bound: a discarded value (check
// is_discarded()) for malformed text and for text nested deeper than MAX_NESTING_DEPTH.
template <class J = json>
J parse_or_discarded(std::string_view text) {
    if (nests_deeper_than(text)) return J(nlohmann::detail::value_t::discarded);
    return J::parse(text.begin(), text.end(), nullptr, false);
}

// ---- Debug forms for log lines -------------------------------------------------------
// A text in double quotes with backslash escapes: "a\"b\n".
std::string debug_string(std::string_view s);
// A float as a debug value: 2.0, 0.1, 1e20, 1e-7.
std::string debug_f64(double v);

// Some("x") / Some(3) / Some(2.0) / Some(true) / None.
template <class T>
std::string debug_optional(const std::optional<T>& v) {
    if (!v) return "None";
    using U = std::decay_t<T>;
    if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        return "Some(" + debug_string(std::string_view(*v)) + ")";
    } else if constexpr (std::is_same_v<U, bool>) {
        return *v ? "Some(true)" : "Some(false)";
    } else if constexpr (std::is_floating_point_v<U>) {
        if constexpr (std::is_same_v<U, float>) {
            return "Some(" + debug_f64(f32_short(*v)) + ")";
        } else {
            return "Some(" + debug_f64(static_cast<double>(*v)) + ")";
        }
    } else {
        return fmt::format("Some({})", *v);
    }
}

}  // namespace ql::json
