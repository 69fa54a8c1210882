/*
 * Runs whole streaming sessions against a loopback WebSocket server and checks the frames sent,
 * the events raised and the reconnects made, after a few tests of the plain functions underneath.
 * Audio goes from the test through a channel into run_streaming on its own thread, then to the
 * server; answers come back as events captured from the bus. Handlers and config must be in place
 * before start(), since the session thread reads them. Values gathered by handlers are compared
 * only after the session has been joined.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "support/event_capture.h"
#include "support/remote_credential_fixture.h"
#include "support/temp_home.h"
#include "support/websocket_test_server.h"
#include "transcription/remote_asr_streaming_provider.h"
#include "transcription/resend_buffer.h"
#include "shared/remote_service.h"
#include "transcription/streaming_messages.h"
#include "transcription/streaming_reconnect.h"

namespace ql::transcription {
namespace {

using namespace std::chrono_literals;
using audio::AudioChunk;
using test::WsFrame;
using test::WsPeer;

// Samples are clamped to [-1, 1], scaled by 32767 and truncated toward zero: 1.5 gives 32767, and
// 0.5 gives 16383.5, which becomes 16383. NaN becomes 0 rather than an undefined integer
// conversion.
TEST(StreamingMessages, PcmFrames) {
    const std::vector<float> samples{1.5f, -1.0f, 0.5f, -1.5f, std::numeric_limits<float>::quiet_NaN(), -0.5f};
    const std::string pcm = resample_to_16k(samples, 16000);
    ASSERT_EQ(pcm.size(), 12u);
    const std::int16_t expected[] = {32767, -32767, 16383, -32767, 0, -16383};
    for (std::size_t i = 0; i < 6; ++i) {
        // The low byte comes first. Going through uint8_t stops sign extension: 16383 is stored as
        // FF 3F, and a signed FF would widen to -1 and swamp the high byte in the OR.
        const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                                 (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
        EXPECT_EQ(v, expected[i]) << i;
    }
    // Two bytes per output sample: 320 samples already at 16 kHz give 640 bytes, while 480 at 48
    // kHz shrink by three to 160 samples, or 320 bytes.
    EXPECT_EQ(resample_to_16k(std::vector<float>(320, 0.1f), 16000).size(), 640u);
    EXPECT_EQ(resample_to_16k(std::vector<float>(480, 0.1f), 48000).size(), 320u);
    EXPECT_TRUE(resample_to_16k({}, 48000).empty());
    EXPECT_EQ(STREAMING_END_MESSAGE.size(), 14u);
}

// A code that is present decides alone: rate_limit stays unclassified even with a message about
// credits. Only an empty code falls back to the message text, and there the model matters too, as
// the same "Unsupported Language" is a parameter error for x-realtime but nothing for x-streaming.
TEST(StreamingMessages, GatewayErrorClasses) {
    struct Case {
        const char* model;
        const char* code;
        const char* message;
        GatewayErrorClass expected;
    };
    const Case cases[] = {
        {"m", "", "账户积分不足，请充值", {.billing = true}},
        {"x-realtime", "", "Unsupported Language", {.param = true}},
        {"x-realtime", "", "参数错误", {.param = true}},
        {"x-streaming", "", "Unsupported Language", {}},
        {"m", "", "模型已下架", {.config = true}},
        {"m", "billing", "", {.billing = true}},
        {"m", "config", "", {.config = true}},
        {"m", "param", "", {.param = true}},
        {"m", "rate_limit", "积分不足", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + "/" + c.code + "/" + c.message);
        EXPECT_EQ(classify_gateway_error(c.model, c.code, c.message), c.expected);
    }
    // The capture starts after the table, which also contains a rate_limit row, so the logged line
    // has to come from the call below.
    log::Capture logs;
    classify_gateway_error("m", "rate_limit", "slow down");
    EXPECT_TRUE(logs.contains("网关错误 code=rate_limit 非终结类，保持重连"));
}

// The delay doubles from 1000 ms and stops at 10000: after four failures it would be 16000, so the
// cap applies. No value means give up, which happens at one earlier failure if no connection ever
// opened, and at two once the input is closed.
TEST(StreamingReconnect, FailureRule) {
    struct Case {
        std::uint32_t failures;
        bool input_closed;
        bool ever_connected;
        std::optional<std::int64_t> delay_ms;
    };
    const Case cases[] = {
        {0, false, false, 1000}, {1, false, false, std::nullopt}, {1, false, true, 2000}, {2, false, true, 4000},
        {3, false, true, 8000},  {4, false, true, 10000},         {9, false, true, 10000}, {1, true, true, 2000},
        {2, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        auto plan = plan_reconnect(c.failures, c.input_closed, c.ever_connected);
        // Must be an ASSERT: with both sides known to agree, dereferencing delay_ms inside the
        // branch is valid.
        ASSERT_EQ(plan.has_value(), c.delay_ms.has_value());
        if (plan) {
            EXPECT_EQ(plan->attempt, c.failures + 1);
            EXPECT_EQ(plan->delay.count(), *c.delay_ms);
        }
    }
}

// The outage's audio leaves the buffer only once a connection took it: a send that fails
// keeps its chunk, first in line for the next connection.
TEST(ResendBuffer, AFailedSendKeepsItsChunk) {
    // Capacity is four, so of chunks 1 to 6 only 3, 4, 5 and 6 remain.
    ResendBuffer buffer(4);
    for (int i = 1; i <= 6; ++i) buffer.keep(AudioChunk{{static_cast<float>(i)}, 0.0, 0, 16000});
    ASSERT_EQ(buffer.size(), 4u);  // the two oldest went

    std::vector<float> sent;
    // Accepts one chunk and refuses the next, like a connection that drops between two sends.
    // Chunk 3 is taken and leaves the buffer; chunk 4 is refused and must still be at the front.
    auto first_only = [&](const AudioChunk& c) {
        if (!sent.empty()) return false;
        sent.push_back(c.data[0]);
        return true;
    };
    EXPECT_FALSE(buffer.send_all(first_only));
    EXPECT_EQ(sent, std::vector<float>{3.0f});
    ASSERT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.chunks().front().data[0], 4.0f);

    sent.clear();
    // The second pass picks up at 4, with no repeat of 3, and returns true because the buffer was
    // emptied.
    EXPECT_TRUE(buffer.send_all([&](const AudioChunk& c) {
        sent.push_back(c.data[0]);
        return true;
    }));
    EXPECT_EQ(sent, (std::vector<float>{4.0f, 5.0f, 6.0f}));
    EXPECT_EQ(buffer.size(), 0u);
}

// A loopback service, the stored configuration pointing at it, and a session fed by the test.
struct Session : ::testing::Test {
    // Members are built in this order and destroyed in reverse, so the temporary home outlasts the
    // credential and the server, and the bus outlasts the app handle built from it.
    test::TempHome home;
    test::RemoteCredentialFixture credential;
    test::WebSocketTestServer server;
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    StreamingSessionConfig config;
    // Optional so that reset() can drop the sender. That closes the channel, which is how the
    // session learns that the audio is over.
    std::optional<runtime::Sender<AudioChunk>> chunks;
    std::thread session;
    // Set by start()'s thread once run_streaming has returned, so a test can poll for the end with
    // a limit instead of blocking in join().
    std::atomic<bool> ended{false};

    void SetUp() override {
        credential.set("sk");
        shared::set_remote_endpoint(server.url());
        ASSERT_TRUE(shared::set_remote_model_choice({.asr = "m-streaming"}).has_value());
        bus.add_sink("main", events);
        // Shrinks the back-off waits so reconnects cost little real time: a planned 1000 ms
        // becomes 20 ms. Tests that need the true schedule set the scale back to 1.0.
        config.backoff_scale = 0.02;
        config.translation = FlowTranslation{};
    }
    // Runs after a failed ASSERT as well. The sender goes first, because a session still expecting
    // audio would keep join() waiting; joinable() covers tests that have joined already. A thread
    // left joinable would terminate the process when destroyed.
    void TearDown() override {
        chunks.reset();
        if (session.joinable()) session.join();
        shared::set_remote_endpoint("");
    }

    // Any earlier run must have been joined, since assigning over a joinable std::thread
    // terminates the process. The lambda is mutable because the receiver is moved out of it into
    // run_streaming; from then on the session owns the receiving end.
    void start(std::string model = "m-streaming") {
        auto [tx, rx] = runtime::make_channel<AudioChunk>();
        chunks = std::move(tx);
        auto provider = std::make_shared<RemoteAsrStreamingProvider>(server.url(), std::move(model), "zh");
        session = std::thread([this, provider, rx = std::move(rx)]() mutable {
            run_streaming(provider, app, std::move(rx), config);
            ended = true;
        });
    }
    // A failed ASSERT here only leaves this helper, not the calling test. The chunk is marked as
    // 16 kHz, so its samples reach the server without a rate change.
    void send(std::vector<float> samples, double timestamp = 0.0) {
        ASSERT_TRUE(chunks->send(AudioChunk{std::move(samples), timestamp, 0, 16000}).has_value());
    }
    // Closes the chunk channel and waits for the session's last event.
    void finish() {
        chunks.reset();
        session.join();
    }
    std::vector<nlohmann::ordered_json> named(std::string_view name) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : events->events_named(name)) out.push_back(e.json());
        return out;
    }
    // Stricter than finding the last status: the final status has to be the last event of all, so
    // anything raised after it fails the name check.
    nlohmann::ordered_json last_status() const {
        auto all = events->events();
        EXPECT_FALSE(all.empty());
        EXPECT_EQ(all.back().name, "transcription-status");
        return all.back().json();
    }
    static nlohmann::ordered_json status(bool running, const char* reason) {
        return {{"running", running}, {"reason", reason}};
    }
};

// Reads until the end message and closes; returns as well when the client closes.
void serve_until_end(WsPeer& peer) {
    // The 20 s limit applies to each read, not to the whole connection. Audio frames are read and
    // dropped, which keeps the client's sends flowing.
    while (auto f = peer.read(20s)) {
        if (f->kind == WsFrame::Kind::Text) return peer.close();
        if (f->kind == WsFrame::Kind::Close || f->kind == WsFrame::Kind::Error) return;
    }
}

// Reads until the end message, answering each audio frame with a final text; then closes.
void echo_until_end(WsPeer& peer, std::vector<std::string>& frames, std::string& end) {
    while (auto f = peer.read(10s)) {
        if (f->kind == WsFrame::Kind::Binary) {
            frames.push_back(f->data);
            // One final text goes out, on the first audio frame; later frames are only recorded.
            // The caller can thus wait for a transcript while audio is still being sent.
            if (frames.size() == 1) peer.send_text(R"({"type":"final","text":"今天我们开始讨论项目进度。"})");
        } else if (f->kind == WsFrame::Kind::Text) {
            end = f->data;
            peer.close();
            return;
        } else {
            return;
        }
    }
}

TEST_F(Session, HealthySessionStreamsAndEnds) {
    std::vector<std::string> frames;
    std::string end;
    server.on_connection([&](WsPeer& peer) { echo_until_end(peer, frames, end); });
    start();
    // 320 samples at 16 kHz last 20 ms, hence the timestamps 0, 0.02 and 0.04 and the 640-byte
    // frames expected below.
    for (int i = 0; i < 3; ++i) send(std::vector<float>(320, 0.2f), i * 0.02);
    // Ending the audio only after a transcript has arrived keeps this test apart from the one
    // where the text follows the end message.
    ASSERT_TRUE(events->wait_for("transcript-update", 10s).has_value());
    finish();

    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) EXPECT_EQ(f.size(), 640u);
    EXPECT_EQ(end, R"({"type":"end"})");
    const auto all = events->events();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().name, "transcription-status");
    EXPECT_EQ(all.front().json(), status(true, ""));
    EXPECT_EQ(last_status(), status(false, "ended"));
    // Exactly two statuses, running and ended, show that the connection never dropped in between.
    EXPECT_EQ(events->count("transcription-status"), 2u);
    EXPECT_EQ(events->count("transcription-error"), 0u);
    bool final_unit = false;
    for (const auto& u : named("transcript-update")) final_unit = final_unit || u["is_partial"] == false;
    EXPECT_TRUE(final_unit);
    ASSERT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(server.handshakes()[0].target, "/v1/audio/realtime-asr?model=m-streaming&language=zh");
}

// The service's last words come after the end message: the session waits for them and they
// become a line like any other.
TEST_F(Session, AFinalAfterTheEndMessageIsKept) {
    std::string end;
    server.on_connection([&](WsPeer& peer) {
        while (auto f = peer.read(10s)) {
            if (f->kind == WsFrame::Kind::Text) {
                end = f->data;
                break;
            }
            if (f->kind != WsFrame::Kind::Binary) return;
        }
        // Sent only after the end message has been read, so the text can reach the events only if
        // the session keeps reading once its own sending is done.
        peer.send_text(R"({"type":"final","text":"最后一句话说完了。"})");
        peer.close();
    });
    start();
    // The connection is up before the single chunk is sent, so this run does not depend on
    // resending.
    ASSERT_TRUE(server.wait_for_handshakes(1, 10s));
    send(std::vector<float>(320, 0.2f));
    finish();

    EXPECT_EQ(end, R"({"type":"end"})");
    std::vector<std::string> finals;
    for (const auto& u : named("transcript-update"))
        if (u["is_partial"] == false) finals.push_back(u["text"]);
    EXPECT_EQ(finals, std::vector<std::string>{"最后一句话说完了。"});
    EXPECT_EQ(last_status(), status(false, "ended"));
}

// The first connection is closed at once, and 40 one-sample chunks arrive while there is none. The
// buffer holds the newest 25, so the second connection receives 16/64 to 40/64 in order.
TEST_F(Session, AudioOfAnOutageIsResentInOrder) {
    std::atomic<int> connection{0};
    std::vector<std::string> resent;
    std::string end;
    server.on_connection([&](WsPeer& peer) {
        if (++connection == 1) return peer.close();
        while (auto f = peer.read(10s)) {
            if (f->kind == WsFrame::Kind::Binary) resent.push_back(f->data);
            else if (f->kind == WsFrame::Kind::Text) return peer.close();
            else return;
        }
    });
    config.backoff_scale = 1.0;  // one second to fill the buffer in
    start();
    // The warning marks the start of the outage; chunks sent before it could have gone to the
    // first connection and be missing from the resent ones.
    ASSERT_TRUE(events->wait_for("transcription-warning", 10s).has_value());
    // Multiples of 1/64 are exact in a float and differ after scaling to 16 bits, so each frame
    // identifies its chunk.
    for (int i = 0; i < 40; ++i) send({static_cast<float>(i + 1) / 64.0f});
    ASSERT_TRUE(server.wait_for_handshakes(2, 10s));
    finish();

    ASSERT_EQ(resent.size(), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(resent[i], resample_to_16k(std::vector<float>{static_cast<float>(i + 16) / 64.0f}, 16000)) << i;
    EXPECT_EQ(last_status(), status(false, "ended"));
}

// Each connection's text starts afresh at the service; what one connection showed before it
// dropped stays as a whole line, and the next one's text is not cut by the old one's.
TEST_F(Session, ADroppedConnectionKeepsItsOpenText) {
    std::atomic<int> connection{0};
    server.on_connection([&](WsPeer& peer) {
        if (++connection == 1) {
            peer.send_text(R"({"type":"final","text":"今天我们开始讨论项目进度。"})");
            // The service repeats what it has already finalised, so only 下午继续 is new here. It is
            // still open when the connection drops and must turn up as a final line of its own.
            peer.send_text(R"({"type":"partial","text":"今天我们开始讨论项目进度。下午继续"})");
            return peer.close();
        }
        // This is also how the old connection's text begins. Were the old text still used to trim
        // the new, these words would vanish.
        peer.send_text(R"({"type":"partial","text":"今天我们"})");
        serve_until_end(peer);
    });
    start();
    ASSERT_TRUE(server.wait_for_handshakes(2, 10s));
    // Waits until four updates are in, so that the second connection's words have arrived before
    // the audio ends and finish() turns them into the third final line.
    ASSERT_TRUE(events->wait_for("transcript-update", 10s, 4).has_value());
    finish();

    std::vector<std::string> finals;
    for (const auto& u : named("transcript-update"))
        if (u["is_partial"] == false) finals.push_back(u["text"]);
    EXPECT_EQ(finals, (std::vector<std::string>{"今天我们开始讨论项目进度。", "下午继续", "今天我们"}));
    EXPECT_EQ(last_status(), status(false, "ended"));
}

// A manual clock that also records every deadline waited for, so a test can move time to
// exactly the moment the session waits for.
class DeadlineClock final : public runtime::Clock {
public:
    runtime::TimePoint now() const override { return manual_.now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, runtime::TimePoint deadline,
                    const std::function<bool()>& ready) const override {
        {
            std::lock_guard g(m_);
            // Back-to-back waits for the same deadline count once, so an early wake-up that waits
            // again does not shift the indexes the test walks through.
            if (deadlines_.empty() || deadlines_.back() != deadline) deadlines_.push_back(deadline);
        }
        cv_.notify_all();
        // Called with m_ already released. This wait can last until the test moves the clock, and
        // the test needs m_ in deadline() to learn where to move it.
        return manual_.wait_until(lock, cv, deadline, ready);
    }
    // The deadline recorded at `index`, once there is one.
    std::optional<runtime::TimePoint> deadline(std::size_t index, std::chrono::milliseconds timeout) const {
        std::unique_lock g(m_);
        // A deadline recorded earlier is returned at once, so the test may ask late without
        // missing it. The timeout is real time, independent of the manual clock.
        if (!cv_.wait_for(g, timeout, [&] { return deadlines_.size() > index; })) return std::nullopt;
        return deadlines_[index];
    }
    void set(runtime::TimePoint t) { manual_.set(t); }

private:
    runtime::ManualClock manual_;
    // Mutable because the Clock interface makes wait_until const, yet recording a deadline changes
    // the list.
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    mutable std::vector<runtime::TimePoint> deadlines_;
};

// The system clock until told to fail, then every reading throws.
class FailingClock final : public runtime::Clock {
public:
    runtime::TimePoint now() const override {
        // Only reading the time fails; wait_until goes on using the system clock, so the session
        // can still wake up and run into the error.
        if (fail) throw std::runtime_error("clock broke");
        return runtime::system_clock().now();
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, runtime::TimePoint deadline,
                    const std::function<bool()>& ready) const override {
        return runtime::system_clock().wait_until(lock, cv, deadline, ready);
    }
    // Atomic because the test thread sets it while the session thread reads the clock.
    std::atomic<bool> fail{false};
};

TEST_F(Session, AFailureInsideTheSessionSendsTheFinalStatusAndReachesTheCaller) {
    FailingClock clock;
    config.clock = &clock;
    server.on_connection(serve_until_end);
    auto [tx, rx] = runtime::make_channel<AudioChunk>();
    chunks = std::move(tx);
    auto provider = std::make_shared<RemoteAsrStreamingProvider>(server.url(), "m-streaming", "zh");
    std::promise<std::string> failure;
    // Does its own thread setup instead of calling start(): an exception leaving a thread function
    // terminates the process, so it is caught here and handed over through the promise.
    session = std::thread([&, rx = std::move(rx)]() mutable {
        try {
            run_streaming(provider, app, std::move(rx), config);
            // A normal return fulfils the promise too, so the test fails on the comparison below
            // rather than waiting out its 20 s.
            failure.set_value("");
        } catch (const std::exception& e) {
            failure.set_value(e.what());
        }
    });
    // Both waits come before the clock breaks, so the failure hits a session that is already
    // running and not its start-up.
    ASSERT_TRUE(server.wait_for_handshakes(1, 10s));
    ASSERT_TRUE(events->wait_for("transcription-status", 10s).has_value());
    clock.fail = true;
    send(std::vector<float>(320, 0.2f));
    auto got = failure.get_future();
    ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(got.get(), "clock broke");
    // The final status was sent although run_streaming left by an exception; a listener would
    // otherwise still see the session as running.
    EXPECT_EQ(last_status(), status(false, "unavailable"));
}

TEST_F(Session, BackOffScheduleOnTheFakeClock) {
    DeadlineClock clock;
    const auto origin = clock.now();
    config.clock = &clock;
    config.backoff_scale = 1.0;
    std::promise<void> drop;
    // A shared future copied into the handler holds the connection open until the test allows the
    // drop.
    auto dropped = drop.get_future().share();
    server.on_connection([dropped](WsPeer& peer) {
        dropped.wait();
        peer.close();
    });
    start();
    ASSERT_TRUE(server.wait_for_handshakes(1, 10s));
    // Listening stops before the drop is released. In the other order the first reconnect could
    // still succeed and end the failure streak.
    server.stop_listening();
    drop.set_value();
    ASSERT_TRUE(events->wait_for("transcription-warning", 10s).has_value());

    // The clock stood still while connected, so the only earlier wait is the first tick's;
    // every later one is a back-off, and each attempt fails at once on the closed port.
    std::vector<std::int64_t> waits_until;
    // The index passes over every recorded deadline, while only those at least 1 s from the origin
    // count as back-offs. Moving the clock to a deadline ends that wait, and the next attempt
    // fails and records the following one.
    for (std::size_t i = 0; waits_until.size() < 6; ++i) {
        auto d = clock.deadline(i, 10s);
        ASSERT_TRUE(d.has_value());
        if (*d - origin < 1s) continue;
        waits_until.push_back(std::chrono::duration_cast<std::chrono::seconds>(*d - origin).count());
        clock.set(*d);
    }
    // Running totals of the delays 1, 2, 4, 8, 10 and 10 seconds, for instance 1 + 2 + 4 = 7.
    EXPECT_EQ(waits_until, (std::vector<std::int64_t>{1, 3, 7, 15, 25, 35}));
    ASSERT_TRUE(events->wait_for("transcription-warning", 10s, 2).has_value());
    std::vector<std::string> codes;
    for (const auto& w : named("transcription-warning"))
        codes.push_back(nlohmann::ordered_json::parse(w.get<std::string>())["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"reconnecting", "reconnecting_long"}));
    EXPECT_EQ(named("transcription-status").front(), status(true, ""));
    EXPECT_EQ(named("transcription-status")[1], status(false, "reconnecting"));

    // Once the audio has ended the next attempt comes at once and the streak's third failure gives up.
    finish();
    EXPECT_EQ(last_status(), status(false, "ended"));
    EXPECT_EQ(events->count("transcription-error"), 1u);
}

// The first failure still earns a retry, here after 20 ms; the second gives up because no
// connection ever opened. For the same reason the first status already says not running.
TEST_F(Session, NeverConnectedGivesUpAtTheSecondFailure) {
    server.stop_listening();
    start();
    session.join();  // ends by itself
    EXPECT_EQ(events->names(), (std::vector<std::string>{"transcription-status", "transcription-warning",
                                                          "transcription-error", "transcription-status"}));
    EXPECT_EQ(named("transcription-status")[0], status(false, "reconnecting"));
    EXPECT_EQ(named("transcription-error")[0],
              nlohmann::ordered_json::parse(
                  R"({"error":"remote_asr_reconnect_failed","userMessage":"远程识别连接中断且重连失败，转写已停止（录音仍在继续）。请检查网络或切换模型。","actionable":true,)"
                  R"("userMessageKey":{"key":"natReconnectFailed","text":"远程识别连接中断且重连失败，转写已停止（录音仍在继续）。请检查网络或切换模型。","params":{}}})"));
    EXPECT_EQ(last_status(), status(false, "ended"));
    // The chunk channel has been dropped: the pipeline sees it closed.
    EXPECT_FALSE(chunks->send(AudioChunk{}).has_value());
}

// A refused credential cannot get better by retrying: the session says so and ends.
TEST_F(Session, ARefusedCredentialEndsTheSessionWithItsOwnWords) {
    server.set_handshake(test::WebSocketTestServer::Handshake::Refuse, 401);
    start();
    session.join();  // ends by itself
    // A single TCP connection shows that no retry was made, not even the one a failed first
    // connect normally gets.
    EXPECT_EQ(server.tcp_connections(), 1u);
    ASSERT_EQ(named("transcription-error").size(), 1u);
    const auto error = named("transcription-error")[0];
    EXPECT_EQ(error["userMessage"], CREDENTIAL_REFUSED_USER_MESSAGE);
    EXPECT_EQ(error["userMessageKey"]["key"], "natAsrCredentialRefused");
    EXPECT_EQ(error["error"], "WebSocket 连接失败: 鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP 401 Unauthorized）");
    EXPECT_EQ(last_status(), status(false, "config"));
}

// Each connection lives 150 ms without receiving audio, longer than the 100 ms minimum, so it
// counts as a zero-byte one. The third in a row ends the session as a dead audio feed.
TEST_F(Session, ZeroByteConnectionsEndTheSessionUnlessPaused) {
    config.zero_byte_min = 100ms;
    server.on_connection([](WsPeer& peer) {
        std::this_thread::sleep_for(150ms);
        peer.close();
    });
    start();
    session.join();
    EXPECT_EQ(server.handshakes().size(), 3u);
    ASSERT_EQ(named("transcription-error").size(), 1u);
    EXPECT_EQ(named("transcription-error")[0]["error"], "remote_asr_audio_feed_dead");
    EXPECT_EQ(named("transcription-error")[0]["userMessage"], "音频采集异常：识别已停止（录音文件仍在保存）。请停止录音后重新开始。");
    EXPECT_EQ(last_status(), status(false, "audio_stalled"));

    // Clears the first run's error, so the zero expected below speaks for the paused run alone.
    events->clear();
    config.recording_paused = [] { return true; };
    start();
    // The server's count still includes the first run's three handshakes. Reaching eight therefore
    // means five more connections, past the point where an unpaused session gave up.
    ASSERT_TRUE(server.wait_for_handshakes(8, 20s));
    finish();
    EXPECT_EQ(events->count("transcription-error"), 0u);
    EXPECT_EQ(last_status(), status(false, "ended"));
}

TEST_F(Session, GatewayMessages) {
    server.on_connection([](WsPeer& peer) {
        peer.send_text(R"({"type":"warning","code":"slow","message":"上游较慢"})");
        // Carries no idle time, which the log shows as -1ms. The next heartbeat is healthy and
        // must leave no such line.
        peer.send_text(R"({"type":"hb","up_ok":false})");
        peer.send_text(R"({"type":"hb","up_ok":true,"up_idle_ms":5})");
        // Text that does not parse must not stop the reading: the billing error after it still
        // takes effect.
        peer.send_text("not json");
        peer.send_text(R"({"type":"error","code":"billing","message":"积分不足"})");
        peer.send_ping("p");
        // Leaves the session time to act on the messages before the server closes, so the end
        // comes from the billing error and not from the drop.
        std::this_thread::sleep_for(200ms);
        peer.close();
    });
    log::Capture logs;
    start();
    session.join();
    const auto warnings = named("transcription-warning");
    ASSERT_EQ(warnings.size(), 2u);
    // The service's warning is passed on as JSON text, while the billing error below becomes a
    // warning holding its bare message, with no transcription-error event.
    EXPECT_EQ(warnings[0], R"({"code":"slow","message":"上游较慢"})");
    EXPECT_EQ(warnings[1], "积分不足");
    EXPECT_EQ(events->count("transcription-error"), 0u);
    EXPECT_EQ(last_status(), status(false, "credits"));
    EXPECT_TRUE(logs.contains("网关心跳报告上游长时间无帧（up_idle=-1ms）—— 仅记录"));
    EXPECT_FALSE(logs.contains("up_idle=5ms"));
    EXPECT_TRUE(logs.contains("远程流式 ASR 因积分不足终止，不重连"));
}

// A rate_limit error does not end the session. When the server then closes, the usual reconnect
// follows and the second connection runs to a normal end.
TEST_F(Session, OtherErrorCodesKeepReconnecting) {
    std::atomic<int> connection{0};
    server.on_connection([&](WsPeer& peer) {
        if (++connection == 1) {
            peer.send_text(R"({"type":"error","code":"rate_limit","message":"slow down"})");
            std::this_thread::sleep_for(100ms);
            return peer.close();
        }
        serve_until_end(peer);
    });
    start();
    ASSERT_TRUE(server.wait_for_handshakes(2, 10s));
    finish();
    EXPECT_EQ(last_status(), status(false, "ended"));
}

TEST_F(Session, StuckSendBreaksTheConnection) {
    config.send_bound = 300ms;
    std::atomic<int> connection{0};
    server.on_connection([&](WsPeer& peer) {
        if (++connection > 1) return serve_until_end(peer);
        // With nobody reading, the socket buffers fill up and a send blocks; after the 300 ms
        // bound the session must treat the connection as broken. The loop below keeps this handler
        // alive, for up to 30 s, until the second handshake shows that it did.
        peer.stop_reading();
        for (int i = 0; i < 1500 && server.handshakes().size() < 2; ++i) std::this_thread::sleep_for(20ms);
    });
    log::Capture logs;
    start();
    ASSERT_TRUE(server.wait_for_handshakes(1, 10s));
    for (int i = 0; i < 400 && server.handshakes().size() < 2; ++i) {
        // 64000 samples make 128000 bytes per chunk, so the 400 rounds can offer about 51 MB to
        // fill the buffers with.
        send(std::vector<float>(64000, 0.3f));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.handshakes().size(), 2u);
    EXPECT_TRUE(logs.contains("远程流式 ASR 发送音频失败，连接已断（将走重连）"));
}

// After one partial text the server says nothing more, though it keeps reading. Sends therefore
// succeed, and only the 2 s silence limit can reveal the dead connection.
TEST_F(Session, SteadyTicksCatchPausesAndDeadConnections) {
    config.silent_limit = 2s;
    std::atomic<int> connection{0};
    server.on_connection([&](WsPeer& peer) {
        if (++connection == 1) peer.send_text(R"({"type":"partial","text":"今天我们开始讨论项目进度"})");
        serve_until_end(peer);
    });
    log::Capture logs;
    start();
    ASSERT_TRUE(events->wait_for("transcript-update", 10s).has_value());
    send(std::vector<float>(1600, 0.3f), 0.5);  // voice, then silence every 100 ms
    double t = 0.5;
    for (int i = 0; i < 80 && server.handshakes().size() < 2; ++i) {
        // Each chunk holds 100 ms of silence but is stamped one second after the last, so the
        // pause grows ten times faster in audio time than in real time.
        send(std::vector<float>(1600, 0.0f), t += 1.0);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(server.handshakes().size(), 2u);
    EXPECT_TRUE(logs.contains("判定连接假死，主动断开重连"));
    bool closed_unit = false;
    // The server sent no final text, so an update that is not partial can only be the session
    // closing the line by itself.
    for (const auto& u : named("transcript-update")) closed_unit = closed_unit || u["is_partial"] == false;
    EXPECT_TRUE(closed_unit);
}

TEST_F(Session, DrainAfterTheEndIsBounded) {
    config.drain_limit = 1s;
    // Shared with the handler: a later connection's handler can outlive this body.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    server.on_connection([stop](WsPeer& peer) {
        while (auto f = peer.read(10s))
            if (f->kind == WsFrame::Kind::Text) break;
        // Heartbeats keep coming and the server never closes, so only the 1 s drain limit can end
        // the session.
        while (!*stop) {
            peer.send_text(R"({"type":"hb","up_ok":true})");
            std::this_thread::sleep_for(50ms);
        }
    });
    start();
    ASSERT_TRUE(server.wait_for_handshakes(1, 10s));
    // Drops the sender without finish(), whose join() would hang the test if the drain had no
    // limit. Polling gives it about 5 s instead.
    chunks.reset();
    for (int i = 0; i < 100 && !ended; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ended);
    *stop = true;
    session.join();
    // Running into the drain limit is an end, not a drop, so no second connection follows.
    EXPECT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(last_status(), status(false, "ended"));
}

}  // namespace
}  // namespace ql::transcription
