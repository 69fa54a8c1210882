/*
 * Checks how apply_document_policy fills nonces into markup and writes the matching policy text.
 * Each test passes a document, the configured directives, the script hashes and a nonce source,
 * then compares the whole result as text, so the order of directives and sources counts too. A
 * counting nonce source makes the expected output exact, and only the last test uses the system's
 * nonces.
 */
#include <gtest/gtest.h>

#include "assets/document_policy.h"
#include "assets/placeholders.h"

using namespace ql::assets;
using ql::config::DirectiveMap;

namespace {

// The lambda is mutable so that it can advance its own n: each call returns the next number,
// beginning with start.
NonceSource counting_nonces(std::uint64_t start) {
    return [n = start]() mutable { return n++; };
}

}  // namespace

TEST(DocumentPolicy, AddsSelfNoncesAndHashes) {
    const DirectiveMap configured = {{"default-src", "'self'"}, {"style-src", "'unsafe-inline'"}};
    std::string html = "<style nonce=\"" + std::string(STYLE_NONCE_PLACEHOLDER) + "\"></style><style nonce=\"" +
                       std::string(STYLE_NONCE_PLACEHOLDER) + "\"></style>";
    const std::string_view hashes[] = {"'sha256-A'", "'sha256-B'"};

    // The two placeholders take 7 and 8 in document order. style-src keeps its configured source
    // first and gains 'self' and the nonces; script-src was not configured, so it is added at the
    // end.
    auto doc = apply_document_policy(html, configured, hashes, counting_nonces(7));

    EXPECT_EQ(doc.html, "<style nonce=\"7\"></style><style nonce=\"8\"></style>");
    EXPECT_EQ(doc.policy,
              "default-src 'self'; style-src 'unsafe-inline' 'self' 'nonce-7' 'nonce-8'; "
              "script-src 'self' 'sha256-A' 'sha256-B'");
}

TEST(DocumentPolicy, LeavesDirectivesAloneWithoutNoncesOrHashes) {
    const DirectiveMap configured = {{"script-src", "'self' 'unsafe-inline'"}, {"object-src", "'none'"}};
    // With nothing to add, not even 'self' is appended, so object-src stays at 'none'.
    auto doc = apply_document_policy("<p>", configured, {}, counting_nonces(1));
    EXPECT_EQ(doc.html, "<p>");
    EXPECT_EQ(doc.policy, "script-src 'self' 'unsafe-inline'; object-src 'none'");
}

TEST(DocumentPolicy, SelfIsNotRepeatedAndScriptNoncesComeBeforeHashes) {
    const DirectiveMap configured = {{"script-src", "'self' 'unsafe-inline'"}};
    const std::string_view hashes[] = {"'sha256-A'"};
    std::string html = "<script nonce=\"" + std::string(SCRIPT_NONCE_PLACEHOLDER) + "\"></script>";
    auto doc = apply_document_policy(html, configured, hashes, counting_nonces(42));
    EXPECT_EQ(doc.html, "<script nonce=\"42\"></script>");
    EXPECT_EQ(doc.policy, "script-src 'self' 'unsafe-inline' 'nonce-42' 'sha256-A'");
}

TEST(DocumentPolicy, SystemNoncesDiffer) {
    EXPECT_NE(os_nonce(), os_nonce());
}
