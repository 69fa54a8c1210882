#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "net/stream_http.h"
#include "runtime/clock.h"
#include "support/sse_test_server.h"

namespace ql::net {
namespace {

using namespace std::chrono_literals;
using End = StreamOutcome::End;

TEST(StreamHttp, ChunksStopAndCappedErrorBodies) {
    test::SseTestServer server;
    server.script("/ok", {.chunks = {"one", "two", "three"}, .pause = 20ms});
    server.script("/big-error", {.status = 500, .content_type = "text/plain",
                                 .chunks = {std::string(MAX_ERROR_BODY, 'e'), std::string(1000, 'f')}});

    std::string got;
    auto out = stream_request({.url = server.url() + "/ok"}, {.on_chunk = [&](std::string_view c) {
                                  got.append(c);
                                  return true;
                              }});
    EXPECT_EQ(out.end, End::Finished);
    EXPECT_EQ(out.head.status, 200);
    EXPECT_EQ(out.head.content_type, "text/event-stream");
    EXPECT_EQ(got, "onetwothree");

    // The callback ends the exchange.
    out = stream_request({.url = server.url() + "/ok"}, {.on_chunk = [](std::string_view) { return false; }});
    EXPECT_EQ(out.end, End::Stopped);

    out = stream_request({.method = "POST", .url = server.url() + "/big-error", .body = "{}"}, {});
    EXPECT_EQ(out.head.status, 500);
    EXPECT_EQ(out.error_body, std::string(MAX_ERROR_BODY, 'e'));
    EXPECT_EQ(server.requests().back().body, "{}");
}

TEST(StreamHttp, DeadlinesRunOnTheInjectedClock) {
    test::SseTestServer server;
    server.script("/silent", {.chunks = {"first"}, .hold_after = 60s});
    runtime::ManualClock clock;
    std::atomic<bool> first{false};
    std::thread mover([&] {
        while (!first) std::this_thread::sleep_for(5ms);
        clock.advance(46s);
    });
    auto out = stream_request({.url = server.url() + "/silent",
                               .limits = {.between_chunks = 45s},
                               .clock = &clock},
                              {.on_chunk = [&](std::string_view) {
                                  first = true;
                                  return true;
                              }});
    mover.join();
    EXPECT_EQ(out.end, End::IdleTimedOut);

    // Nothing listens on port 9: a connection failure is "not sent".
    out = stream_request({.url = "http://127.0.0.1:9/x", .limits = {.connect = 2s}}, {});
    EXPECT_EQ(out.end, End::NotSent);
    EXPECT_EQ(out.error.rfind("error sending request for url (http://127.0.0.1:9/x): ", 0), 0u) << out.error;
}

}  // namespace
}  // namespace ql::net
