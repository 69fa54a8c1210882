/*
 * Turns one page argument from JSON into a typed value or an error text. extract_argument finds
 * the key, settles missing and null values and hands the rest to convert, which picks the check by
 * the argument's kind. Failures from convert carry a bare reason, to which extract_argument adds
 * the key and the command. The remaining functions only build the texts of other dispatch errors.
 */
#include "dispatch/arguments.h"

#include <fmt/format.h>

#include <limits>

#include "shared/json_forms.h"
#include "shared/strict_json.h"

namespace ql::dispatch {
namespace {

using nlohmann::json;

using shared::describe_json;
using shared::invalid_type;
using shared::invalid_value;

template <class T>
Result<T> read_unsigned(const json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // For u32, 4294967295 passes and 4294967296 is refused; for u64 the test cannot be true.
        if (u > std::numeric_limits<T>::max()) return Error{ErrorKind::InvalidInput, invalid_value(v, expected)};
        return static_cast<T>(u);
    }
    // The JSON parser stores non-negative integers as unsigned, so a parsed signed one is below
    // zero. A value built in C++ from a signed int would land here too, even if positive.
    if (v.is_number_integer()) return Error{ErrorKind::InvalidInput, invalid_value(v, expected)};  // negative
    // Floats end up here as well, so 5.0 is refused for an unsigned kind.
    return Error{ErrorKind::InvalidInput, invalid_type(v, expected)};
}

Result<ArgValue> convert(const ArgSpec& arg, const json& v) {
    auto fail = [](std::string reason) -> Result<ArgValue> {
        return Error{ErrorKind::InvalidInput, std::move(reason)};
    };
    switch (arg.kind) {
        case ArgKind::String:
            if (!v.is_string()) return fail(invalid_type(v, "a string"));
            return ArgValue{v.get<std::string>()};
        case ArgKind::Boolean:
            if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
            return ArgValue{v.get<bool>()};
        case ArgKind::Number:
        case ArgKind::F64:
            if (!v.is_number()) return fail(invalid_type(v, "f64"));
            return ArgValue{v.get<double>()};
        case ArgKind::F32:
            if (!v.is_number()) return fail(invalid_type(v, "f32"));
            return ArgValue{shared::narrow_to_f32(v.get<double>())};
        case ArgKind::U32: {
            auto r = read_unsigned<std::uint32_t>(v, "u32");
            if (!r) return std::move(r).error();
            return ArgValue{*r};
        }
        case ArgKind::U64: {
            auto r = read_unsigned<std::uint64_t>(v, "u64");
            if (!r) return std::move(r).error();
            return ArgValue{*r};
        }
        case ArgKind::I64: {
            auto r = shared::read_i64(v);
            if (!r) return std::move(r).error();
            return ArgValue{*r};
        }
        case ArgKind::StringArray: {
            // Order and duplicates are kept, an empty array passes, and one element that is not a
            // string fails the whole argument.
            if (!v.is_array()) return fail(invalid_type(v, "a sequence of strings"));
            std::vector<std::string> out;
            out.reserve(v.size());
            for (const auto& e : v) {
                if (!e.is_string()) return fail(invalid_type(e, "a string"));
                out.push_back(e.get<std::string>());
            }
            return ArgValue{std::move(out)};
        }
        case ArgKind::Record:
            // Objects and the array form both reach the record's decoder.
            if (!v.is_object() && !v.is_array())
                return fail(invalid_type(v, fmt::format("struct {}", arg.record)));
            return ArgValue{v};
        case ArgKind::RecordArray:
            // The elements are not looked at: [1, 2] passes here and is left to the record's
            // decoder.
            if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
            return ArgValue{v};
    }
    // Reached only by a kind value outside the enumerators handled above.
    return fail("unknown argument kind");
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, reason);
}

Result<ArgValue> extract_argument(std::string_view command, const ArgSpec& arg, const json& args) {
    // Comes before the lookup, so even an optional argument fails when the arguments are not an
    // object.
    if (!args.is_object()) {
        return Error{ErrorKind::InvalidInput,
                     argument_error(command, arg.key,
                                    invalid_type(args, "a JSON object of arguments"))};
    }
    auto it = args.find(arg.key);
    // Null counts as not given only for an optional argument. A required one that is null goes on
    // to convert and fails there with a type error, while an absent one gets the missing-key text.
    if (it == args.end() || (it->is_null() && arg.optional)) {
        if (arg.optional) return ArgValue{std::monostate{}};
        return Error{ErrorKind::InvalidInput,
                     argument_error(command, arg.key, fmt::format("missing required key `{}`", arg.key))};
    }
    auto value = convert(arg, *it);
    if (!value) return Error{ErrorKind::InvalidInput, argument_error(command, arg.key, value.error().message)};
    return value;
}

std::string not_found_error(std::string_view command) {
    return fmt::format("command {} not found", command);
}

std::string not_built_error(std::string_view command, Owner owner) {
    return fmt::format("command `{}` is not available in this build: its owner ({}) is not built yet",
                       command, owner_name(owner));
}

std::string not_managed_error(std::string_view command, std::string_view key,
                              std::string_view state_name) {
    return fmt::format("state `{}` is not managed (argument `{}` of command `{}`)", state_name, key,
                       command);
}

std::string window_error(std::string_view command) {
    return fmt::format(
        "argument `window` of command `{}`: the calling webview is not the only webview of its window",
        command);
}

}  // namespace ql::dispatch
