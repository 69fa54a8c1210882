/*
 * Checks asset lookup, the serving of documents with their security policy, and the release of
 * memory pages after reads. The FixtureAssets tests build an AssetSource on a small fixture table
 * or on altered copies of it, while the EmbeddedAssets tests read the program's own pages under
 * the release policy. Most tests pass a request to serve_asset and compare the resolved key,
 * content type, body and policy header. The helpers recompute script hashes and take the header
 * and markup apart again, so header and body are checked against each other. The page release
 * tests share one global list, which has to be cleared before the read being checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "assets/asset_server.h"
#include "config/security_policy.h"
#include "platform/process/memory_advice.h"

namespace ql::assets {
// Without extern this const would have internal linkage and define a new object here instead of
// naming the linked table.
extern const AssetTable fixture_asset_table;
}

using namespace ql::assets;

namespace {

// Builds the source expression a policy uses to allow a script by its content: the base64 form of
// the SHA-256 digest, inside single quotes that are part of the syntax. The bytes are hashed
// exactly as given, so one differing space or newline gives another hash.
std::string csp_hash(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The 32 digest bytes encode to 44 characters and EVP_EncodeBlock adds a terminating zero, so
    // 45 of the 64 bytes are used. The returned n is 44 and leaves the zero out.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test has to come first: with a suffix longer than s the unsigned subtraction would
    // wrap and substr would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The sources of one directive of a policy header.
std::set<std::string> sources_of(const std::string& policy, std::string_view directive) {
    std::set<std::string> out;
    // The trailing space makes the whole directive name match, so "style-src " does not hit
    // "style-src-elem". An absent directive gives an empty set.
    std::string key = std::string(directive) + " ";
    auto at = policy.find(key);
    if (at == std::string::npos) return out;
    auto end = policy.find(';', at);
    // The last directive has no semicolon after it, so its list runs to the end of the text. For
    // "script-src 'self'; style-src 'self'" and script-src, the key is 11 long and the semicolon
    // is at 17, which leaves the 6 characters of 'self'.
    std::string list = policy.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    for (std::size_t i = 0; i < list.size();) {
        auto sp = list.find(' ', i);
        if (sp == std::string::npos) sp = list.size();
        // Doubled spaces give empty pieces, which are skipped. Repeated sources collapse in the
        // set, so a count of the result is a count of distinct sources.
        if (sp > i) out.insert(list.substr(i, sp - i));
        i = sp + 1;
    }
    return out;
}

// The text of every <script> element without a src attribute (a plain reading of the markup).
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    // The search is case-sensitive and knows nothing of comments, so a script tag inside a comment
    // is returned too, and an upper-case one is not.
    for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
        auto close = html.find('>', at);
        std::string tag = html.substr(at, close - at);
        auto end = html.find("</script>", close);
        // The leading space in " src=" keeps an attribute such as data-src from passing for src.
        if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(close + 1, end - close - 1));
    }
    return out;
}

// The value of the first nonce attribute of a <style> element.
std::string style_nonce(const std::string& html) {
    // Matches the lower-case tag with nonce as its first attribute. An empty result means there
    // was none, which is why callers assert that the nonce is not empty before they use it.
    auto at = html.find("<style nonce=\"");
    if (at == std::string::npos) return {};
    // 14 is the length of the searched text up to and including the opening quote, so at now
    // stands on the first character of the value.
    at += 14;
    return html.substr(at, html.find('"', at) - at);
}

const ql::config::DirectiveMap POLICY = {{"default-src", "'self'"}, {"script-src", "'self'"}, {"style-src", "'self'"}};

// Keeps the address as an integer, so the tests can do page arithmetic on it and compare it with
// the blob's bounds.
struct ReleasedRange {
    std::uintptr_t from;
    std::size_t bytes;
};
std::vector<ReleasedRange> g_released_ranges;  // the tests that install it read on one thread

// Installed as the release hook of an AssetSource. It has no context argument, so it can only
// report through the global list. Being noexcept, it would end the program if push_back failed to
// get memory.
void record_released_range(const void* data, std::size_t bytes) noexcept {
    g_released_ranges.push_back({reinterpret_cast<std::uintptr_t>(data), bytes});
}

}  // namespace

// The fixture has ten keys but nine streams, because /app.js and /copy.js hold the same bytes and
// point at one stream.
TEST(FixtureAssets, IdenticalStreamsAreStoredOnce) {
    AssetSource source(fixture_asset_table);
    std::set<const unsigned char*> streams;
    const unsigned char *app = nullptr, *copy = nullptr;
    for (const auto& a : source.iterate()) {
        // The set compares addresses, not contents, so two equal streams stored separately would
        // count as two and the check for nine would fail.
        streams.insert(a.compressed.data());
        if (a.key == "/app.js") app = a.compressed.data();
        if (a.key == "/copy.js") copy = a.compressed.data();
    }
    EXPECT_EQ(source.size(), 10u);
    EXPECT_EQ(streams.size(), 9u);
    EXPECT_EQ(app, copy);
    EXPECT_EQ(source.get("/copy.js"), "console.log(\"app\");\n");
    EXPECT_FALSE(source.get("/absent.js"));
}

TEST(FixtureAssets, LookupFallbacks) {
    AssetSource source(fixture_asset_table);
    // The policy column tells whether a policy header is expected. In these rows it goes with
    // text/html, so /missing.png, answered with the index document, carries one as well.
    struct Case {
        const char* request;
        const char* key;
        const char* type;
        bool policy;
    };
    // The rows fix the order of the fallbacks: the key itself, then the name with .html, then
    // index.html in the directory of that name, and last the root index.html. So /docs, without a
    // docs.html to find, resolves to /docs/index.html, and /no/such/page ends at /index.html.
    const Case cases[] = {
        {"/", "/index.html", "text/html", true},
        {"/about", "/about.html", "text/html", true},          // p.html before p/index.html
        {"/about/", "/about.html", "text/html", true},
        {"/about/index.html", "/about/index.html", "text/html", true},
        {"/docs", "/docs/index.html", "text/html", true},
        {"/no/such/page", "/index.html", "text/html", true},
        {"/missing.png", "/index.html", "text/html", true},
        {"/logo.png", "/logo.png", "image/png", false},
        {"/pic.svg", "/pic.svg", "image/svg+xml", false},
        {"/data.json", "/data.json", "application/json", false},
        {"/notes.txt?x=1", "/notes.txt", "text/plain", false},
        {"/app.js", "/app.js", "text/javascript", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = serve_asset(source, &POLICY, c.request);
        // ASSERT leaves the whole test at the first failing row, which keeps the lines below from
        // reading a result that holds an error.
        ASSERT_TRUE(served.has_value()) << served.error().message;
        EXPECT_EQ(served->resolved_key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->content_security_policy.has_value(), c.policy);
    }
}

TEST(FixtureAssets, DocumentPolicyListsFileAndInlineHashesAndStyleNonces) {
    AssetSource source(fixture_asset_table);
    auto served = serve_asset(source, &POLICY, "/");
    ASSERT_TRUE(served.has_value());
    auto scripts = sources_of(*served->content_security_policy, "script-src");
    // The final newline belongs to the file's bytes and so to its hash.
    const std::string js = "console.log(\"app\");\n";
    // Comparing whole sets also proves that no further source slipped in, which separate lookups
    // of the three hashes would miss.
    EXPECT_EQ(scripts, (std::set<std::string>{"'self'", csp_hash(js), csp_hash("var a = 1;"), csp_hash("x()")}));
    // The file hash appears twice (two script files with the same bytes), the commented-out script never.
    EXPECT_EQ(served->content_security_policy->find(csp_hash("not a script")), std::string::npos);

    std::string nonce = style_nonce(served->body);
    ASSERT_FALSE(nonce.empty());
    // The upper-case element brought its own nonce and must keep it. style_nonce looks for the
    // lower-case tag, so it returns the generated nonce, and the comparison below shows that
    // "fixed" is not added to the header.
    EXPECT_NE(served->body.find("<STYLE nonce=\"fixed\">"), std::string::npos);
    EXPECT_EQ(sources_of(*served->content_security_policy, "style-src"),
              (std::set<std::string>{"'self'", "'nonce-" + nonce + "'"}));
}

TEST(FixtureAssets, EachStyleElementGetsItsOwnNonce) {
    AssetSource source(fixture_asset_table);
    auto served = serve_asset(source, &POLICY, "/docs/");
    ASSERT_TRUE(served.has_value());
    auto styles = sources_of(*served->content_security_policy, "style-src");
    // The set drops duplicates, so two elements sharing one nonce would give 2 here.
    EXPECT_EQ(styles.size(), 3u);  // 'self' and two nonces
}

// A null policy pointer turns the header off, while the document is still served.
TEST(FixtureAssets, WithoutAPolicyDocumentsCarryNone) {
    AssetSource source(fixture_asset_table);
    auto served = serve_asset(source, nullptr, "/");
    ASSERT_TRUE(served.has_value());
    EXPECT_FALSE(served->content_security_policy);
}

TEST(FixtureAssets, AStreamThatDoesNotDecompressCountsAsAbsent) {
    const AssetTable& real = fixture_asset_table;
    // The table is altered through a copy of its stream list. A StoredStream is a bare pointer and
    // size, so the garbage bytes are static and this vector is declared before the source that
    // reads it.
    std::vector<StoredStream> streams(real.streams.begin(), real.streams.end());
    static const unsigned char garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
    // keys and key_streams run in parallel: key i is stored in stream key_streams[i]. In the
    // fixture only /app.js and /copy.js share a stream, so replacing this one affects /about.html
    // alone.
    for (std::size_t i = 0; i < real.keys.size(); ++i)
        if (real.keys[i] == "/about.html") streams[real.key_streams[i]] = {garbage, sizeof garbage};
    AssetTable broken = real;
    broken.streams = streams;
    AssetSource source(broken);
    EXPECT_FALSE(source.get("/about.html"));
    auto served = serve_asset(source, &POLICY, "/about");
    ASSERT_TRUE(served.has_value());
    // Lookup goes on to the next candidate after the unreadable stream, where an intact table
    // would have answered with /about.html.
    EXPECT_EQ(served->resolved_key, "/about/index.html");
}

// Every key read once: each read hands over one range, the whole pages of its own stream.
void expect_reads_hand_over_their_stream_pages(const AssetTable& table) {
    const auto blob = reinterpret_cast<std::uintptr_t>(table.blob.data());
    ASSERT_EQ(blob % BLOB_PAGE_BYTES, 0u);
    ASSERT_EQ(table.blob.size() % BLOB_PAGE_BYTES, 0u);
    AssetSource source(table);
    source.release_pages_after_reads(&record_released_range);
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        SCOPED_TRACE(table.keys[i]);
        // Cleared before each read, so the count of one below speaks for this key alone.
        g_released_ranges.clear();
        ASSERT_TRUE(source.get(table.keys[i]));
        ASSERT_EQ(g_released_ranges.size(), 1u);
        const auto [from, bytes] = g_released_ranges.front();
        const StoredStream& stream = table.streams[table.key_streams[i]];
        const auto begin = reinterpret_cast<std::uintptr_t>(stream.data);
        const auto end = begin + stream.size;
        EXPECT_EQ(bytes % BLOB_PAGE_BYTES, 0u);
        // From the page the stream starts on to the one it ends on, inside the blob.
        EXPECT_EQ(from, begin - (begin - blob) % BLOB_PAGE_BYTES);
        EXPECT_GE(from + bytes, end);
        // The strict bound rules out an extra page, also when the stream ends exactly on a page
        // boundary.
        EXPECT_LT(from + bytes - end, BLOB_PAGE_BYTES);
        EXPECT_LE(from + bytes, blob + table.blob.size());
    }
}

TEST(FixtureAssets, EachReadHandsOverTheWholePagesOfItsStreamAndNothingElse) {
    expect_reads_hand_over_their_stream_pages(fixture_asset_table);
    expect_reads_hand_over_their_stream_pages(embedded_asset_table);

    // An absent key reads nothing, and a stream that is not the table's blob is never handed over.
    AssetSource source(fixture_asset_table);
    source.release_pages_after_reads(&record_released_range);
    g_released_ranges.clear();
    EXPECT_FALSE(source.get("/no-such-file.js"));
    EXPECT_TRUE(g_released_ranges.empty());
    // The same bytes at other addresses, while the table's blob stays as it was, so each stream
    // now lies outside it. The streams point into copies, so both vectors must stay alive while
    // other reads.
    std::vector<std::vector<unsigned char>> copies;
    std::vector<StoredStream> streams;
    for (const auto& s : fixture_asset_table.streams) copies.emplace_back(s.data, s.data + s.size);
    for (const auto& c : copies) streams.push_back({c.data(), c.size()});
    AssetTable copied = fixture_asset_table;
    copied.streams = streams;
    AssetSource other(copied);
    other.release_pages_after_reads(&record_released_range);
    // This source has the hook installed too, so its read records a range. The list must be
    // cleared after it, or the final check would see that range instead of what other did.
    const auto original = source.get("/about.html");
    ASSERT_TRUE(original);
    g_released_ranges.clear();
    EXPECT_EQ(other.get("/about.html"), original);
    EXPECT_TRUE(g_released_ranges.empty());
}

// With an empty table even the last fallback, the root index document, is absent, and the request
// fails with NotFound. The message shows the normalised path, so "/x" appears as "x".
TEST(FixtureAssets, NothingAnswersWithoutAnIndexDocument) {
    AssetTable empty{};
    AssetSource source(empty);
    auto served = serve_asset(source, &POLICY, "/x");
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error().kind, ql::ErrorKind::NotFound);
    EXPECT_EQ(served.error().message, "asset not found: x");
}

// The program's own front end.
class EmbeddedAssets : public ::testing::Test {
protected:
    AssetSource source;
    ql::config::DirectiveMap policy = ql::config::release_security_policy();

    // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an
    // empty ServedAsset is returned.
    ServedAsset serve(std::string_view request) {
        auto served = serve_asset(source, &policy, request);
        EXPECT_TRUE(served.has_value()) << request;
        return served.has_value() ? *served : ServedAsset{};
    }
};

TEST_F(EmbeddedAssets, RoutesResolveToTheirDocuments) {
    struct Case {
        const char* request;
        const char* key;
    };
    // Escapes are decoded before the lookup, %6F being the letter o. Keys are case-sensitive, so
    // /History/ matches nothing and falls back to the index document.
    const Case cases[] = {
        {"/", "/index.html"},
        {"/history", "/history/index.html"},
        {"/history/", "/history/index.html"},
        {"/hist%6Fry/", "/history/index.html"},
        {"/translate/models/", "/translate/models/index.html"},
        {"/tts", "/tts/index.html"},
        {"/settings/", "/settings/index.html"},
        {"/account", "/account/index.html"},
        {"/missing.png", "/index.html"},
        {"/History/", "/index.html"},
        {"/subtitle-overlay.html", "/subtitle-overlay.html"},
        {"/404.html", "/404.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = serve(c.request);
        EXPECT_EQ(served.resolved_key, c.key);
        EXPECT_EQ(served.content_type, "text/html");
        EXPECT_TRUE(served.content_security_policy);
    }
}

// Each read lets its pages go; the next read of the same file, or of one beside it, finds the
// same bytes.
TEST_F(EmbeddedAssets, EveryFileReadsTheSameAfterItsPagesWereLetGo) {
    // Only this source has the hook. The fixture's source reads the same keys without it and
    // supplies the expected bytes.
    AssetSource releasing;
    releasing.release_pages_after_reads(&ql::platform::release_read_only_file_pages);
    // The second round reads each file after its own pages and those of its neighbours have been
    // handed over once.
    for (int round = 0; round < 2; ++round) {
        for (const auto& stored : source.iterate()) {
            SCOPED_TRACE(stored.key);
            const auto read = releasing.get(stored.key);
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, *source.get(stored.key));
        }
    }
    const auto again = serve_asset(releasing, &policy, "/floating-ball.html");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->resolved_key, "/floating-ball.html");
}

TEST_F(EmbeddedAssets, NavigationPayloadIsPlainTextWithoutPolicy) {
    // The query is cut off before the lookup; left on, the key would not match and the index
    // document would be served.
    auto served = serve("/history/index.txt?x=1");
    EXPECT_EQ(served.resolved_key, "/history/index.txt");
    EXPECT_EQ(served.content_type, "text/plain");
    EXPECT_FALSE(served.content_security_policy);

    auto json = serve("/serve.json");
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, "{}\n");
}

TEST_F(EmbeddedAssets, StandAlonePagesGetFreshNoncesPerRequest) {
    auto first = serve("/floating-ball.html");
    auto second = serve("/floating-ball.html");
    std::string n1 = style_nonce(first.body), n2 = style_nonce(second.body);
    ASSERT_FALSE(n1.empty());
    ASSERT_FALSE(n2.empty());
    // Two requests for one document must not share a nonce, and each header must list the nonce of
    // its own body, so a cached body or header would fail here.
    EXPECT_NE(n1, n2);
    EXPECT_TRUE(sources_of(*first.content_security_policy, "style-src").count("'nonce-" + n1 + "'"));
    EXPECT_TRUE(sources_of(*second.content_security_policy, "style-src").count("'nonce-" + n2 + "'"));
}

// The policy does not depend on which files a page refers to: each document has to list the hash
// of each .js file in the table, and also the hashes of its own inline scripts.
TEST_F(EmbeddedAssets, EveryDocumentPolicyListsEveryScriptItNeeds) {
    std::vector<std::string> file_hashes;
    std::vector<std::string> documents;
    for (const auto& a : source.iterate()) {
        if (ends_with(a.key, ".js")) file_hashes.push_back(csp_hash(*source.get(a.key)));
        if (ends_with(a.key, ".html")) documents.emplace_back(a.key);
    }
    ASSERT_FALSE(file_hashes.empty());
    // A lower bound on the documents found, so the loop below cannot pass by having nothing to
    // check.
    ASSERT_GE(documents.size(), 10u);
    for (const auto& key : documents) {
        SCOPED_TRACE(key);
        auto served = serve(key);
        auto scripts = sources_of(*served.content_security_policy, "script-src");
        for (const auto& h : file_hashes) EXPECT_TRUE(scripts.count(h)) << h;
        // Taken from the body as served, after nonces were filled in. A replacement that changed
        // the text of an inline script would break the match with its hash.
        auto inline_texts = inline_scripts(served.body);
        EXPECT_FALSE(inline_texts.empty());
        for (const auto& text : inline_texts) EXPECT_TRUE(scripts.count(csp_hash(text)));
        EXPECT_FALSE(scripts.count("'unsafe-eval'"));
    }
}
