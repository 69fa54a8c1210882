/*
 * Builds the release and development policies as ordered directive lists and renders either one as
 * a single line. The connect-src lists go through join, which gives them the single-blank form
 * that policy_text copies out unchanged.
 */
#include "config/security_policy.h"

#include "config/build_settings.h"

namespace ql::config {
namespace {

// Empty parts are skipped before the blank is added, so they leave no doubled or trailing blank:
// {"a", "", "b"} gives "a b".
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

}  // namespace

// base-uri and form-action do not fall back to default-src in a browser, so they take effect only
// when spelled out here.
DirectiveMap release_security_policy() {
    return {
        {"connect-src", join({"'self'", LLM_SERVICE_ORIGIN})},
        {"default-src", "'self'"},
        {"img-src", "'self' data:"},
        {"media-src", "'self' blob: data:"},
        {"script-src", "'self' 'unsafe-inline'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"object-src", "'none'"},
        {"base-uri", "'self'"},
        {"form-action", "'none'"},
        {"frame-src", "'none'"},
    };
}

DirectiveMap development_security_policy() {
    return {
        {"connect-src",
         join({"'self'", "http://localhost:11434", "http://127.0.0.1:11434", "http://localhost:5167",
               "http://127.0.0.1:5167", "ws://localhost:5167", "ws://127.0.0.1:5167", "http://localhost:8178",
               "http://127.0.0.1:8178", LLM_SERVICE_ORIGIN, "http://localhost:5000", "http://127.0.0.1:5000",
               "http://localhost:3118", "ws://localhost:3118", "http://127.0.0.1:3118", "ws://127.0.0.1:3118",
               "http://localhost:8001", "http://127.0.0.1:8001"})},
        {"default-src", "'self'"},
        {"img-src", "'self' data: http://localhost:3118"},
        {"media-src", "'self' blob: data:"},
        {"script-src", "'self' 'unsafe-inline' 'unsafe-eval' http://localhost:3118"},
        {"style-src", "'self' 'unsafe-inline' http://localhost:3118"},
    };
}

// A directive without sources is written as its bare name, and the separator goes before each
// entry but the first, so none trails.
std::string policy_text(const DirectiveMap& map) {
    std::string out;
    for (const auto& [name, sources] : map) {
        if (!out.empty()) out += "; ";
        out += name;
        if (!sources.empty()) out += ' ' + sources;
    }
    return out;
}

}  // namespace ql::config
