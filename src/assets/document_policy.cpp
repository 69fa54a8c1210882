/*
 * Turns one HTML document and the configured directives into the text to serve and its matching
 * policy. apply_document_policy() works on its own copies: fill_placeholders() writes nonces into
 * the HTML and returns them, and extend_directive() adds them to the directive concerned. The
 * policy text is produced last, so it lists the nonces that stand in the returned HTML; the two
 * belong together and cannot be swapped between calls.
 */
#include "assets/document_policy.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <openssl/rand.h>

#include "assets/placeholders.h"

namespace ql::assets {
namespace {

// Replaces each occurrence of `placeholder` by its own fresh nonce; returns the nonces used.
std::vector<std::string> fill_placeholders(std::string& html, std::string_view placeholder, const NonceSource& nonce) {
    std::vector<std::string> used;
    for (std::size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at)) {
        std::string value = std::to_string(nonce());
        html.replace(at, placeholder.size(), value);
        // Continues behind the inserted number, so replaced text is not searched again.
        at += value.size();
        used.push_back(std::move(value));
    }
    return used;
}

// Compares whole space-separated entries, so a source that is merely part of a longer one does not
// count as present.
bool has_source(std::string_view sources, std::string_view source) {
    std::size_t at = 0;
    while (at <= sources.size()) {
        std::size_t end = sources.find(' ', at);
        if (end == std::string_view::npos) end = sources.size();
        if (sources.substr(at, end - at) == source) return true;
        at = end + 1;
    }
    return false;
}

void extend_directive(config::DirectiveMap& map, std::string_view name, const std::vector<std::string>& nonces,
                      std::span<const std::string_view> hashes) {
    // With nothing to add the directive must not be created: an explicit one would stop the
    // browser from falling back to default-src.
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& d) { return d.first == name; });
    if (it == map.end()) it = map.insert(map.end(), {std::string(name), std::string()});
    std::string& sources = it->second;
    auto add = [&](std::string_view s) {
        if (!sources.empty()) sources += ' ';
        sources += s;
    };
    // A directive created here starts empty, so 'self' is added to keep the page's own files
    // allowed; one that already lists it is not given a second.
    if (!has_source(sources, "'self'")) add("'self'");
    for (const auto& n : nonces) add("'nonce-" + n + "'");
    for (auto h : hashes) add(h);
}

}  // namespace

std::uint64_t os_nonce() {
    std::uint64_t value = 0;
    // RAND_bytes reports success with 1 only. Throwing keeps the initial 0 from being handed out
    // as a nonce.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        throw std::runtime_error("the system's random generator failed");
    return value;
}

DocumentWithPolicy apply_document_policy(std::string html, const config::DirectiveMap& configured,
                                         std::span<const std::string_view> script_hashes, const NonceSource& nonce) {
    config::DirectiveMap map = configured;
    auto script_nonces = fill_placeholders(html, SCRIPT_NONCE_PLACEHOLDER, nonce);
    extend_directive(map, "script-src", script_nonces, script_hashes);
    // Every hash this front end produces is of kind script; styles get nonces only.
    auto style_nonces = fill_placeholders(html, STYLE_NONCE_PLACEHOLDER, nonce);
    extend_directive(map, "style-src", style_nonces, {});
    return {std::move(html), config::policy_text(map)};
}

}  // namespace ql::assets
