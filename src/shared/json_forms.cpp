/*
 * Maps floating-point values to JSON, giving null where JSON has no number for infinity or NaN.
 */
#include "shared/json_forms.h"

#include <cmath>
#include <limits>

#include "common/json.h"

namespace ql::shared {

nlohmann::ordered_json f32_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    return json::f32_short(value);
}

float narrow_to_f32(double value) {
    constexpr double MAX = std::numeric_limits<float>::max();
    // Casting a double beyond the float range is undefined, so the bounds come first: 1e39 becomes
    // infinity. NaN fails both comparisons and stays NaN through the cast.
    if (value > MAX) return std::numeric_limits<float>::infinity();
    if (value < -MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

nlohmann::ordered_json f64_json(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

nlohmann::ordered_json f64_json(const std::optional<double>& value) {
    if (!value) return nullptr;
    return f64_json(*value);
}

}  // namespace ql::shared
