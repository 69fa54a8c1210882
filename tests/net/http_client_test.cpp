/*
 * Sends requests through send() to small servers on the loopback and checks both sides of the
 * exchange: the result the caller gets and the requests the server recorded. A result holds either
 * an answer, whatever its status, or an error with a kind and a message, so tests assert
 * has_value() before they read either. Replies are registered before the request that needs them.
 * The helpers for status text, body decoding and loopback names are called directly, without a
 * server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>

#include <httplib.h>

#include "net/http_client.h"
#include "support/http_test_server.h"

namespace ql::net {
namespace {

using namespace std::chrono_literals;

TEST(HttpClient, StatusWithReason) {
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
    EXPECT_EQ(status_with_reason(502), "502 Bad Gateway");
    // 599 has no registered reason, so the fallback text is part of the contract: an unknown code
    // still gives a printable string.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

TEST(HttpClient, SendsBearerHeadersBodyAndForm) {
    test::HttpTestServer server;
    server.reply("POST", "/json", {.status = 201, .body = R"({"a":1})"});
    server.reply("POST", "/form", {.body = "{}"});

    // The three sends share one server, and what it received is checked together at the end, by
    // index in sending order.
    auto r = send({.method = "POST",
                   .url = server.url() + "/json",
                   .bearer_credential = "tok",
                   .headers = {{"x-one", "1"}, {"Content-Type", "application/json"}},
                   .body = R"({"k":null})"});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->content_type, "application/json");
    // Two results are unwrapped here: `*r` is the answer, and the outer `*` takes the parsed JSON
    // out of what body_json returned.
    EXPECT_EQ((*body_json(*r))["a"], 1);

    // A file part with binary bytes (NUL included) keeps them exactly, and parts keep their order.
    const std::string bytes("\0\x01\xff" "abc", 6);
    // `bytes` is built with an explicit length of 6, since a plain C string would stop at its
    // leading NUL and give an empty part. Its literal is split before "abc" because those letters
    // are hex digits and would otherwise be read as part of the \xff escape.
    auto f = send({.method = "POST",
                   .url = server.url() + "/form",
                   .form = {{"b", "text"}, {"a", bytes, "x.bin", "application/octet-stream"}}});
    ASSERT_TRUE(f.has_value()) << f.error().message;

    // A produced part larger than the client's buffer arrives whole; `data` is not sent then.
    std::string produced(200'001, '\0');
    // The pattern runs through all 256 byte values before it repeats, because 7 and 256 share no
    // factor: index 1 gives 7, index 37 gives 259 & 0xFF = 3. A piece that is lost or written at a
    // wrong offset therefore shows up in the comparison.
    for (std::size_t i = 0; i < produced.size(); ++i) produced[i] = static_cast<char>((i * 7) & 0xFF);
    auto p = send({.method = "POST",
                   .url = server.url() + "/form",
                   .form = {{.name = "w",
                             .data = "not sent",
                             .write = [&](std::size_t offset, std::span<char> out) {
                                 // The callback has to fill all of `out`, starting at `offset` in
                                 // the part. copy_n checks no bounds, so this relies on offset +
                                 // out.size() staying within the announced `size`.
                                 std::copy_n(produced.begin() + static_cast<std::ptrdiff_t>(offset), out.size(),
                                             out.begin());
                             },
                             .size = produced.size()}}});
    ASSERT_TRUE(p.has_value()) << p.error().message;

    auto seen = server.requests();
    // Stops the test before the indexing below if a request is absent.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].header("x-one"), "1");
    EXPECT_EQ(seen[0].body, R"({"k":null})");
    // Without a credential the header is absent altogether, not present with an empty token.
    EXPECT_FALSE(seen[1].header("Authorization").has_value());
    ASSERT_EQ(seen[1].parts.size(), 2u);
    EXPECT_EQ(seen[1].parts[0].name, "b");
    EXPECT_EQ(seen[1].parts[0].data, "text");
    EXPECT_EQ(seen[1].parts[1].name, "a");
    EXPECT_EQ(seen[1].parts[1].file_name, "x.bin");
    EXPECT_EQ(seen[1].parts[1].content_type, "application/octet-stream");
    EXPECT_EQ(seen[1].parts[1].data, bytes);
    ASSERT_EQ(seen[2].parts.size(), 1u);
    EXPECT_EQ(seen[2].parts[0].data, produced);
}

TEST(HttpClient, RedirectIsAnAnswerNotFollowed) {
    test::HttpTestServer server;
    server.reply("GET", "/a", {.status = 302, .body = "", .content_type = "text/plain"});
    auto r = send({.url = server.url() + "/a", .bearer_credential = "tok"});
    // A redirect status counts as an answer, so the result holds a value and the caller reads the
    // 302 from it.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, FailuresAreErrors) {
    test::HttpTestServer server;
    // The delay is 25 times the client's timeout, so the timeout ends the exchange well before the
    // reply is due.
    server.reply("GET", "/slow", {.body = "{}", .delay = 5s});
    auto slow = send({.url = server.url() + "/slow", .timeout = 200ms});
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind, ErrorKind::Timeout);

    // The port is taken from a server that ends with the inner block, so nothing is expected to
    // listen there when the request is made. The variable is declared outside the block to outlive
    // that server.
    int closed_port = 0;
    {
        test::HttpTestServer gone;
        closed_port = gone.port();
    }
    auto refused = send({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Network);

    // These cover text that is no URL, a path without a scheme, a scheme other than http, and
    // nothing at all. They must be told apart from network failures, hence InvalidInput.
    for (const char* bad : {"not a url", "h/v1/x", "ftp://127.0.0.1/x", ""}) {
        SCOPED_TRACE(bad);
        auto r = send({.url = bad});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    }
}

TEST(HttpClient, CredentialNeverLeavesInClearOrSplitsHeaders) {
    test::HttpTestServer server;
    server.reply("GET", "/x", {.body = "{}"});

    // The refusal names the host but must not repeat the credential, because error messages can
    // end up in logs.
    auto refused = send({.url = "http://service.invalid/v1/x", .bearer_credential = "s3cret"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "refusing to send the service credential over plain http to service.invalid");
    EXPECT_EQ(refused.error().message.find("s3cret"), std::string::npos);

    // The loopback may be spoken to in clear; an empty credential is no secret.
    EXPECT_TRUE(send({.url = server.url() + "/x", .bearer_credential = "s3cret"}).has_value());
    // With an empty credential the same URL passes the clear-text check and fails later: names
    // under .invalid never resolve, so the error is Network instead of the refusal.
    auto empty = send({.url = "http://service.invalid/v1/x", .bearer_credential = "", .timeout = 2s});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, ErrorKind::Network);

    // CR LF would end the Authorization header and begin a second one, so the value has to be
    // rejected as a whole.
    auto split = send({.url = server.url() + "/x", .bearer_credential = "a\r\nX-Evil: 1"});
    ASSERT_FALSE(split.has_value());
    EXPECT_EQ(split.error().message, "failed to parse header value");
    // The one recorded request is the loopback send above; the split one never reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, BodyTextFollowsCharset) {
    struct Case {
        const char* content_type;
        std::string body;
        std::string text;
    };
    // Byte E9 in ISO-8859-1 is U+00E9, which is C3 A9 in UTF-8. Bytes that are not valid UTF-8
    // become U+FFFD, written EF BF BD. In the last case C3 opens a two-byte sequence but "("
    // cannot continue it, so only C3 is replaced and "(" stays; without a content type the body is
    // read as UTF-8.
    const Case cases[] = {
        {"text/plain", "plain", "plain"},
        {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain; charset=\"utf-8\"", "ok\xff", "ok\xef\xbf\xbd"},
        {"", "\xc3(", "\xef\xbf\xbd("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(body_text({.status = 401, .content_type = c.content_type, .body = c.body}), c.text);
    }
    // An empty body is a decoding error, not a JSON null.
    auto empty = body_json({.status = 204});
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(empty.error().message.starts_with("error decoding response body: ")) << empty.error().message;
}

// A peer that streams an answer of 2 GB: the client stops at its cap, and the peer sees the
// connection end long before the whole answer was written.
TEST(HttpClient, AnAnswerPastTheCapEndsTheExchange) {
    httplib::Server server;
    constexpr std::size_t ANSWER = std::size_t(2) << 30;
    std::atomic<std::size_t> written{0};
    server.Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            // A failed write means the client has gone; returning false ends the provider, so
            // `written` stops growing at that point.
            if (!sink.write(block.data(), block.size())) return false;
            written += block.size();
            if (written >= ANSWER) sink.done();
            return true;
        });
    });
    // Binding before the thread starts makes the port known, and the socket ready, before the
    // client connects.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/huge";

    // The cap of 1 << 20 is 1048576 bytes, or 16 blocks of 64 KiB, while the whole answer would be
    // 2048 times as large.
    auto r = send({.url = url, .timeout = 60s, .max_body_bytes = 1 << 20});
    // listen_after_bind returns only after stop(), so join() would hang without it. Both come
    // before the assertions, because a failed ASSERT returns from the test and destroying a
    // joinable thread terminates the program.
    server.stop();
    serving.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, "answer from " + url + " is larger than 1048576 bytes");
    EXPECT_LT(written.load(), ANSWER);
}

TEST(HttpClient, ACancelledExchangeEndsWithoutItsAnswer) {
    test::HttpTestServer server;
    server.reply("GET", "/slow", {.body = "{}", .delay = 600s});
    std::atomic<bool> cancel{false};
    // Waits until the server has recorded the request, so the cancel meets an exchange in progress
    // rather than one not yet begun.
    std::thread canceller([&] {
        while (server.requests().empty()) std::this_thread::sleep_for(5ms);
        cancel = true;
    });
    // The delay and the timeout are both 600 s, which leaves the cancel predicate as the one thing
    // that can end this call quickly.
    auto r = send({.url = server.url() + "/slow", .timeout = 600s, .cancelled = [&] { return cancel.load(); }});
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(r.error().message, "request to " + server.url() + "/slow was cancelled");
}

TEST(HttpClient, LoopbackHosts) {
    for (const char* h : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    // Several of these merely contain a loopback name or address. A prefix or substring match
    // would accept them, and a credential could then go to another host in clear text.
    for (const char* h : {"example.com", "127.0.0.1.example.com", "10.0.0.1", "localhost.example", "1127.0.0.1"})
        EXPECT_FALSE(is_loopback_host(h)) << h;
}

}  // namespace
}  // namespace ql::net
