#pragma once
// A real HTTP server on 127.0.0.1 that streams its answers chunk by chunk (chunked transfer
// encoding), as chat services stream server-sent events. Each path has a script: status,
// headers, the chunks with a pause before each, and how long to stay silent afterwards
// before the body ends (cut short when the client goes or the server ends). Every request
// is recorded with its headers and body.
//
//   test::SseTestServer server;
//   server.script("/chat/completions", {.chunks = {"data: {…}\n\n", "data: [DONE]\n\n"}});

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/http_test_server.h"

namespace ql::test {

// One server-sent event of a streamed chat answer carrying `content` as its delta.
std::string chat_delta_event(const std::string& content);

struct StreamScript {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::vector<std::string> chunks{};
    std::chrono::milliseconds pause{0};        // before each chunk
    std::chrono::milliseconds hold_after{0};   // silence after the last chunk
    // An answer that never ends: after the chunks, the last one again and again (with the
    // pause before each) until the client goes or the server ends.
    bool endless = false;
};

class SseTestServer {
public:
    SseTestServer();
    ~SseTestServer();
    SseTestServer(const SseTestServer&) = delete;
    SseTestServer& operator=(const SseTestServer&) = delete;

    std::string url() const;  // "http://127.0.0.1:<port>"
    void script(std::string path, StreamScript script);  // for GET and POST alike
    std::vector<RecordedRequest> requests() const;
    // Requests whose body the client stopped reading before the script ended.
    int abandoned() const;
    // Waits until `count` requests were abandoned; false when that did not happen within `limit`.
    bool wait_abandoned(int count, std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test
