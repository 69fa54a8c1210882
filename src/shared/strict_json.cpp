/*
 * Parses JSON text strictly and reads typed members out of records, turning failures into messages
 * that name the offending value or field. Text goes through parse_strict first, because repeated
 * keys can no longer be seen in the finished tree. RecordFields then maps a member index to an
 * array position or an object key, and its typed readers build on that one lookup. The integer
 * readers are free functions, so values outside a record follow the same range rules.
 */
#include "shared/strict_json.h"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <vector>

#include "common/json.h"
#include "shared/json_forms.h"

namespace ql::shared {
namespace {

using nlohmann::json;

Error reason(std::string text) { return Error{ErrorKind::InvalidInput, std::move(text)}; }

// Quoted values stay short and valid UTF-8.
std::string short_dump(const json& value) {
    std::string text = ql::json::dump(value);
    constexpr std::size_t MAX_QUOTED = 80;
    if (text.size() <= MAX_QUOTED) return text;
    // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
    // character fills bytes 79 to 81, byte 80 is a continuation byte, so the cut moves to 79 and
    // the whole character is dropped.
    std::size_t cut = MAX_QUOTED;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

}  // namespace

Result<json> parse_strict(std::string_view text) {
    // Checked on the raw text, before any tree is built from it.
    if (ql::json::nests_deeper_than(text)) return reason(ql::json::too_deep_reason());
    // One key set per object still open, innermost last. The same key in a nested or sibling
    // object is therefore no duplicate: {"a":{"b":1},"b":2} passes, while {"a":1,"a":2} fails
    // naming a.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // The parser by itself accepts repeated keys silently, so they are caught as its events
    // arrive. Returning true each time keeps every value in the tree.
    json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                // The insert runs for each key, but only the first duplicate found is remembered
                // for the message.
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default: break;
        }
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), cb);
        if (duplicate) return reason(fmt::format("duplicate field `{}`", *duplicate));
        return value;
    } catch (const json::exception& e) {
        // A duplicate seen before a syntax error takes precedence over it as the reported reason.
        if (duplicate) return reason(fmt::format("duplicate field `{}`", *duplicate));
        return reason(e.what());
    }
}

// Scalars are quoted, but arrays and objects are named only by kind, so their contents stay out of
// the message.
std::string describe_json(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", short_dump(value));
        case json::value_t::number_float: return fmt::format("floating point `{}`", short_dump(value));
        case json::value_t::string: return fmt::format("string {}", short_dump(value));
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: return "nothing";
    }
    return "unknown value";
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json(value), expected);
}

Result<std::uint64_t> read_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // The parser stores non-negative integers as unsigned, so a parsed integer that gets here is
    // negative: -1 is an invalid value, whereas 1.0 is an invalid type.
    if (v.is_number_integer()) return reason(invalid_value(v, "u64"));
    return reason(invalid_type(v, "u64"));
}

Result<std::int64_t> read_i64(const json& v) {
    // Must come before the is_number_integer test, which is also true for unsigned numbers and
    // would let large ones through without the range check. 9223372036854775807 is accepted; one
    // more is an invalid value.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return reason(invalid_value(v, "i64"));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return reason(invalid_type(v, "i64"));
}

// The result keeps a pointer to the value and views of the names, so both must outlive it. Passing
// a temporary JSON value would leave it dangling.
Result<RecordFields> RecordFields::open(const json& value, std::string_view record,
                                        std::initializer_list<std::string_view> fields,
                                        std::size_t min_array) {
    std::vector<std::string_view> names(fields);
    if (value.is_array()) {
        // With three names and a minimum of 2, arrays of 1 or 4 elements fail. The message gives
        // the full count, 3, not the minimum.
        if (value.size() < min_array || value.size() > names.size()) {
            return reason(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                      record, names.size()));
        }
    } else if (!value.is_object()) {
        return reason(invalid_type(value, fmt::format("struct {}", record)));
    }
    return RecordFields(value, std::move(names));
}

// A member that is present but null gives a pointer to that null, not nullptr, which lets callers
// tell the two apart. An array that ends before the index counts as missing the member. The index
// must lie within the names given to open.
const json* RecordFields::get(std::size_t index) const {
    if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
    auto it = value_->find(names_[index]);
    return it == value_->end() ? nullptr : &*it;
}

Error RecordFields::missing(std::size_t index) const {
    return reason(fmt::format("missing field `{}`", names_[index]));
}

Result<std::string> RecordFields::string(std::size_t index) const {
    const json* v = get(index);
    if (!v) return missing(index);
    // Null lands here as well: for a required member it is a wrong type, not a missing field.
    if (!v->is_string()) return reason(invalid_type(*v, "a string"));
    return v->get<std::string>();
}

Result<std::optional<std::string>> RecordFields::optional_string(std::size_t index) const {
    const json* v = get(index);
    // Only null and absence give an empty optional; a value of another type still fails.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return reason(invalid_type(*v, "a string"));
    return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> RecordFields::boolean(std::size_t index) const {
    const json* v = get(index);
    if (!v) return missing(index);
    if (!v->is_boolean()) return reason(invalid_type(*v, "a boolean"));
    return v->get<bool>();
}

Result<std::uint64_t> RecordFields::u64(std::size_t index) const {
    const json* v = get(index);
    if (!v) return missing(index);
    return read_u64(*v);
}

Result<std::optional<std::uint64_t>> RecordFields::optional_u64(std::size_t index) const {
    const json* v = get(index);
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    auto r = read_u64(*v);
    if (!r) return std::move(r).error();
    return std::optional<std::uint64_t>{*r};
}

Result<std::optional<std::int64_t>> RecordFields::optional_i64(std::size_t index) const {
    const json* v = get(index);
    if (!v || v->is_null()) return std::optional<std::int64_t>{};
    auto r = read_i64(*v);
    if (!r) return std::move(r).error();
    return std::optional<std::int64_t>{*r};
}

Result<double> RecordFields::f64(std::size_t index) const {
    const json* v = get(index);
    if (!v) return missing(index);
    // Integers are accepted too, so 3 reads as 3.0.
    if (!v->is_number()) return reason(invalid_type(*v, "f64"));
    return v->get<double>();
}

Result<float> RecordFields::f32(std::size_t index) const {
    const json* v = get(index);
    if (!v) return missing(index);
    if (!v->is_number()) return reason(invalid_type(*v, "f32"));
    return narrow_to_f32(v->get<double>());
}

}  // namespace ql::shared
