#pragma once
// What a page sees in place of a stored credential. A save that receives it back keeps the
// stored value.

#include <string_view>

namespace ql::shared {

inline constexpr std::string_view CREDENTIAL_MASK = "••••••••";

}  // namespace ql::shared
