#pragma once
// A real HTTP server on 127.0.0.1 (random port) for tests of remote requests. Answers are
// set per method and path; every request is recorded with its headers, its body and, for a
// multipart form, its parts in the order they arrived. Unknown paths answer 404. With TLS
// files it speaks https (see test_certificates.h for a loopback certificate).
//
//   test::HttpTestServer server;
//   server.reply("GET", "/v1/usage", {.status = 200, .body = R"({"credits":3})"});
//   ... request server.url() + "/v1/usage" ...
//   EXPECT_EQ(server.requests().size(), 1u);

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::test {

struct RecordedPart {
    std::string name{};
    std::string file_name{};
    std::string content_type{};
    std::string data{};
};

struct RecordedRequest {
    std::string method{};
    std::string path{};
    std::string query{};  // after "?", as sent; empty without one
    std::vector<std::pair<std::string, std::string>> headers{};  // names as sent
    std::string body{};                                          // empty for a multipart form
    std::vector<RecordedPart> parts{};

    // The first header of that name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    // Held back this long before answering (a silent peer); cut short when the server ends.
    std::chrono::milliseconds delay{0};
    std::vector<std::pair<std::string, std::string>> headers{};  // extra, e.g. a Location
};

// A certificate and its key (PEM files) that make the server speak https.
struct TlsFiles {
    std::string cert_file{};
    std::string key_file{};
};

class HttpTestServer {
public:
    explicit HttpTestServer(std::optional<TlsFiles> tls = std::nullopt);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>" ("https://…" with TLS)
    std::string url() const;
    int port() const;

    void reply(std::string method, std::string path, Reply reply);
    std::vector<RecordedRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test
