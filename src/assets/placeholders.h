#pragma once
// Markers the packer writes into documents and the server replaces with fresh nonces.

#include <string_view>

namespace ql::assets {

inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__QL_STYLE_NONCE__";
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__QL_SCRIPT_NONCE__";

}  // namespace ql::assets
