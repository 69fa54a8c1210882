#pragma once
// Strict reading of JSON records: texts with a key repeated in one object are refused, and
// records are read from an object (any key order, unknown keys skipped) or from an array
// of their members in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::shared {

// Parses one JSON value; fails on a key given twice in one object, on invalid UTF-8 and on
// anything but white space after the value. The error message is the reason.
Result<nlohmann::json> parse_strict(std::string_view text);

// What a JSON value is, for "invalid type: …" reasons: "string \"x\"", "integer `3`",
// "floating point `1.5`", "null", "sequence", "map", …
std::string describe_json(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

// The members of one record, read from either form.
class RecordFields {
public:
    // `fields` in declaration order. An array needs at least `min_array` elements and at
    // most fields.size(). Any other JSON value fails naming "struct <record>".
    static Result<RecordFields> open(const nlohmann::json& value, std::string_view record,
                                     std::initializer_list<std::string_view> fields, std::size_t min_array);

    // The member's value, or nullptr when missing.
    const nlohmann::json* get(std::size_t index) const;
    std::string_view name(std::size_t index) const { return names_[index]; }

    Result<std::string> string(std::size_t index) const;
    Result<std::optional<std::string>> optional_string(std::size_t index) const;  // null = absent
    Result<bool> boolean(std::size_t index) const;
    Result<std::uint64_t> u64(std::size_t index) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::size_t index) const;
    Result<std::optional<std::int64_t>> optional_i64(std::size_t index) const;
    Result<double> f64(std::size_t index) const;
    Result<float> f32(std::size_t index) const;

private:
    RecordFields(const nlohmann::json& value, std::vector<std::string_view> names)
        : value_(&value), names_(std::move(names)) {}
    Error missing(std::size_t index) const;

    const nlohmann::json* value_;
    std::vector<std::string_view> names_;
};

// Value readers shared with the dispatcher's argument reading. The error is the reason.
Result<std::uint64_t> read_u64(const nlohmann::json& v);
Result<std::int64_t> read_i64(const nlohmann::json& v);

}  // namespace ql::shared
