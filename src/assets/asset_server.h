#pragma once
// Answers a page request of the application origin from the embedded assets: the fallbacks
// p, p.html, p/index.html, /index.html; the content type; and, for HTML documents, the
// per-document security policy with fresh nonces.

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_source.h"
#include "assets/document_policy.h"
#include "common/result.h"
#include "config/security_policy.h"

namespace ql::assets {

struct ServedAsset {
    std::string resolved_key;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // HTML documents only
};

// `policy` null: documents go out without a policy header.
Result<ServedAsset> serve_asset(const AssetSource& source, const config::DirectiveMap* policy, std::string_view request,
                                const NonceSource& nonce = os_nonce);

}  // namespace ql::assets
