#pragma once
// The security policy of one served HTML document: the configured directive map extended with
// the document's script hashes and a fresh nonce for every nonce placeholder in it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/security_policy.h"

namespace ql::assets {

// A 64-bit number from the operating system's cryptographic generator.
std::uint64_t os_nonce();

using NonceSource = std::function<std::uint64_t()>;

struct DocumentWithPolicy {
    std::string html;  // placeholders replaced by their nonces
    std::string policy;
};

DocumentWithPolicy apply_document_policy(std::string html, const config::DirectiveMap& configured,
                                         std::span<const std::string_view> script_hashes,
                                         const NonceSource& nonce = os_nonce);

}  // namespace ql::assets
