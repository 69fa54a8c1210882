/*
 * Turns a page request into an embedded asset, trying four keys from the exact path down to the
 * root index page. The first key found wins, and HTML then passes through the document policy,
 * which supplies both the body and the header value.
 */
#include "assets/asset_server.h"

#include <array>

#include "assets/content_type.h"
#include "assets/request_path.h"
#include "common/log.h"

namespace ql::assets {
namespace {

constexpr const char* LOG_TARGET = "app_lib::assets";

}  // namespace

Result<ServedAsset> serve_asset(const AssetSource& source, const config::DirectiveMap* policy, std::string_view request,
                                const NonceSource& nonce) {
    const std::string path = request_asset_path(request);
    const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                   "/index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto bytes = source.get(candidates[i]);
        if (!bytes) {
            if (i + 1 < candidates.size())
                log_debug(LOG_TARGET, "asset '{}' not found, trying '{}'", path, candidates[i + 1]);
            continue;
        }
        ServedAsset out;
        out.resolved_key = candidates[i];
        // The type is judged from the requested path and the bytes, while the policy below depends
        // on the key found: "about" served from "/about.html" still gets its policy.
        out.content_type = content_type_for(path, *bytes);
        if (out.resolved_key.ends_with(".html") && policy) {
            auto hashes = source.hashes(out.resolved_key);
            auto doc = apply_document_policy(sanitize_utf8(*bytes), *policy, hashes, nonce);
            out.body = std::move(doc.html);
            out.content_security_policy = std::move(doc.policy);
        } else {
            out.body = std::move(*bytes);
        }
        return out;
    }
    // Reached only when "/index.html" is missing as well.
    return Error{ErrorKind::NotFound, "asset not found: " + path};
}

}  // namespace ql::assets
