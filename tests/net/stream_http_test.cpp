/*
 * Runs stream_request against a scripted loopback server and checks how each exchange ends. While
 * the call runs, the head and the body chunks go to callbacks, whose return value says whether to
 * carry on; afterwards the outcome gives the reason for the end, the head, and any error text. The
 * call blocks until the exchange is over, so callbacks can capture the test's locals by reference.
 * A cancel flag or an injected clock can end the wait from outside the callbacks.
 */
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
    // The body is 1000 bytes over the cap, and the letter changes exactly at the cap, so a single
    // 'f' in the kept text would show that it ran over.
    server.script("/big-error", {.status = 500, .content_type = "text/plain",
                                 .chunks = {std::string(MAX_ERROR_BODY, 'e'), std::string(1000, 'f')}});

    std::string got;
    // The view is copied into `got` at once. Only the joined text is checked, since the transport
    // may split or merge the pieces the server wrote.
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

    // No callbacks are given: an error status has its body collected in the outcome, cut at
    // MAX_ERROR_BODY.
    out = stream_request({.method = "POST", .url = server.url() + "/big-error", .body = "{}"}, {});
    EXPECT_EQ(out.head.status, 500);
    EXPECT_EQ(out.error_body, std::string(MAX_ERROR_BODY, 'e'));
    EXPECT_EQ(server.requests().back().body, "{}");
}

TEST(StreamHttp, DeadlinesRunOnTheInjectedClock) {
    test::SseTestServer server;
    server.script("/silent", {.chunks = {"first"}, .hold_after = 60s});
    // Time on this clock moves only through advance(), so a 45 s limit can expire without a 45 s
    // wait.
    runtime::ManualClock clock;
    std::atomic<bool> first{false};
    // The jump must come after the first chunk, so that it falls in the gap the between_chunks
    // limit measures. 46 s is just past the 45 s limit, and the server holds the connection for 60
    // s of real time, so it does not end the stream first.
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
    // The thread leaves its loop once the chunk callback has set `first`, and it must be joined
    // before `clock` and `first` go out of scope.
    mover.join();
    EXPECT_EQ(out.end, End::IdleTimedOut);

    // Nothing listens on port 9: a connection failure is "not sent".
    out = stream_request({.url = "http://127.0.0.1:9/x", .limits = {.connect = 2s}}, {});
    EXPECT_EQ(out.end, End::NotSent);
    // rfind with position 0 can match only at the start, so this is a prefix test; the next check
    // then pins the whole text as that prefix plus client_error.
    EXPECT_EQ(out.error.rfind("error sending request for url (http://127.0.0.1:9/x): ", 0), 0u) << out.error;
    EXPECT_EQ(out.error, "error sending request for url (http://127.0.0.1:9/x): " + out.client_error);
    // A failed connection is kept apart from one that ran into the connect limit.
    EXPECT_FALSE(out.client_timed_out);
}

// A caller that decides by the status itself sees every answer's head, as soon as it is whole,
// with the headers a resumed or redirected transfer needs, and then the body.
TEST(StreamHttp, AnyStatusGoesToTheCallbacksWithItsHead) {
    test::SseTestServer server;
    server.script("/gone", {.status = 404, .content_type = "text/plain", .chunks = {"not ", "here"}});
    server.script("/done", {.status = 416, .headers = {{"Content-Range", "bytes */1234"}}});
    server.script("/moved", {.status = 302, .headers = {{"Location", "/elsewhere"}}, .chunks = {"moved"}});
    struct Case {
        const char* path;
        int status;
        std::string body;
        std::string content_range;
        std::optional<std::string> location;
        std::string redirect_url;
    };
    // An absent Content-Range is an empty string, while an absent Location is nullopt.
    // `redirect_url` is the Location resolved against the request URL, so "/elsewhere" becomes the
    // server's address followed by "/elsewhere".
    const Case cases[] = {
        {"/gone", 404, "not here", "", std::nullopt, ""},
        {"/done", 416, "", "bytes */1234", std::nullopt, ""},
        {"/moved", 302, "moved", "", "/elsewhere", server.url() + "/elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Counted afresh for each case, so that a head delivered twice, or not at all, is noticed.
        int heads = 0;
        std::string body;
        // stream_any_status sends the body of a 404, 416 or 302 to on_chunk, where it would
        // otherwise be treated as error text.
        const auto out = stream_request({.url = server.url() + c.path, .stream_any_status = true},
                                        {.on_head =
                                             [&](const StreamHead& head) {
                                                 ++heads;
                                                 EXPECT_EQ(head.status, c.status);
                                                 EXPECT_EQ(head.content_range, c.content_range);
                                                 EXPECT_EQ(head.location, c.location);
                                                 return true;
                                             },
                                         .on_chunk =
                                             [&](std::string_view chunk) {
                                                 body.append(chunk);
                                                 return true;
                                             }});
        EXPECT_EQ(out.end, End::Finished);
        EXPECT_EQ(heads, 1);
        EXPECT_EQ(body, c.body);
        // The body went to the callback, so it is not also kept as error text.
        EXPECT_EQ(out.error_body, "");
        EXPECT_EQ(out.head.redirect_url, c.redirect_url);
    }

    // The head is handed over before a silent peer sends any of the body, and a job's cancel
    // flag then ends the wait for it.
    server.script("/silent", {.chunks = {"late"}, .pause = 60s});
    runtime::CancelFlag flag;
    bool chunk_seen = false;
    auto out = stream_request({.url = server.url() + "/silent", .cancel_flag = &flag, .stream_any_status = true},
                              {.on_head =
                                   [&](const StreamHead&) {
                                       // The callback still returns true, so it is the flag that
                                       // ends the exchange, which is why Cancelled is expected
                                       // below and not Stopped. The body is due only after a 60 s
                                       // pause, so the flag has to interrupt the wait.
                                       flag.cancel();
                                       return true;
                                   },
                               .on_chunk = [&](std::string_view) { return chunk_seen = true; }});
    EXPECT_EQ(out.end, End::Cancelled);
    EXPECT_FALSE(chunk_seen);

    // A flag set before the answer: its head never reaches the caller.
    bool head_seen = false;
    // `flag` is still set from the exchange above; this case depends on that and would run to its
    // normal end with a fresh flag.
    out = stream_request({.url = server.url() + "/gone", .cancel_flag = &flag, .stream_any_status = true},
                         {.on_head = [&](const StreamHead&) { return head_seen = true; }});
    EXPECT_EQ(out.end, End::Cancelled);
    EXPECT_FALSE(head_seen);
}

}  // namespace
}  // namespace ql::net
