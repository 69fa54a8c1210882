#pragma once
// Reading page arguments from the argument object by key and kind, and the argument errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/command_spec.h"
#include "common/result.h"

namespace ql::dispatch {

// An extracted page argument. monostate = an optional argument not given (missing or null).
// Records keep their raw JSON for the record's own decoder.
using ArgValue = std::variant<std::monostate, std::string, bool, double, float, std::uint32_t,
                              std::uint64_t, std::int64_t, std::vector<std::string>, nlohmann::json>;

// Looks `arg.key` up in `args` and converts it to its kind. Integer kinds take only JSON
// integers in range; no kind converts between strings and numbers.
Result<ArgValue> extract_argument(std::string_view command, const ArgSpec& arg,
                                  const nlohmann::json& args);

// "invalid argument `key` of command `name`: reason"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

std::string not_found_error(std::string_view command);
std::string not_built_error(std::string_view command, Owner owner);
std::string not_managed_error(std::string_view command, std::string_view key,
                              std::string_view state_name);
std::string window_error(std::string_view command);

}  // namespace ql::dispatch
