#pragma once
// Number forms of the JSON records: 32-bit floats in their shortest 32-bit decimal form,
// 64-bit floats in the shortest 64-bit form, non-finite values as null.

#include <optional>

#include <nlohmann/json.hpp>

namespace ql::shared {

// A 32-bit float as a JSON number that prints in its shortest 32-bit form (0.85f → 0.85);
// null when not finite.
nlohmann::ordered_json f32_json(float value);
// A 64-bit float; null when not finite.
nlohmann::ordered_json f64_json(double value);
// A 64-bit value as a 32-bit float; values beyond the 32-bit range become ±infinity.
float narrow_to_f32(double value);
// An optional 64-bit float; null when absent or not finite.
nlohmann::ordered_json f64_json(const std::optional<double>& value);

}  // namespace ql::shared
