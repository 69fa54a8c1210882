#pragma once
// Turning a body's success value into the JSON value of the reply.

#include <optional>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/json_forms.h"

namespace ql::dispatch {

template <class T>
nlohmann::ordered_json to_reply_json(const T& value);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// Records convert through `to_json(nlohmann::ordered_json&, const T&)` found by ADL.
// 32-bit floats are written in their shortest 32-bit form; absent optionals as null.
template <class T>
nlohmann::ordered_json to_reply_json(const T& value) {
    if constexpr (std::is_same_v<T, float>) {
        return shared::f32_json(value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (!value) return nullptr;
        return to_reply_json(*value);
    } else if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, std::vector<std::uint8_t>>) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& e : value) out.push_back(to_reply_json(e));
        return out;
    } else {
        return nlohmann::ordered_json(value);
    }
}

}  // namespace ql::dispatch
