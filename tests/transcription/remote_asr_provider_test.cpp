/*
 * Checks speech recognition over HTTP from the sample bytes up to the whole exchange. The first
 * tests call the WAV encoder and the answer parser directly; the fixture tests then run transcribe
 * against a loopback server and compare the recorded requests, the error texts and the log. The
 * endpoint is shared state outside the provider: the fixture sets it before each test and clears
 * it afterwards, and transcribe follows its current value even when the provider was constructed
 * with another address. The health check is tested last, without the fixture, because it must send
 * no credential.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <thread>

#include <httplib.h>

#include "common/log.h"
#include "shared/ids.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "support/temp_home.h"
#include "transcription/remote_asr_provider.h"
#include "transcription/remote_asr_wire.h"
#include "shared/remote_service.h"

namespace ql::transcription {
namespace {

using namespace std::chrono_literals;

// Sample i starts at byte 44 + 2 * i, after the fixed header. memcpy avoids a misaligned read and
// takes the bytes in host order, which matches WAV on a little-endian machine. Nothing is
// bounds-checked, so callers assert the size of the file first.
std::int16_t sample_at(const std::string& wav, std::size_t i) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
    return v;
}

// Only valid on a failed outcome, since it calls error() straight away. Streaming it after
// ASSERT_TRUE(r.has_value()) is fine, because the macro evaluates the streamed part only once the
// assertion has failed.
std::string engine_message(const TranscribeOutcome& o) {
    auto* failed = std::get_if<shared::TranscriptionError::EngineFailed>(&o.error().value);
    return failed ? failed->message : "(not an engine failure)";
}

TEST(RemoteAsrWire, WavIsByteExact) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> samples{1.0f, 1.5f, -1.0f, -1.5f, 0.5f, nan, 0.0f, -0.5f};
    const std::string wav = encode_wav_pcm16(samples);
    ASSERT_EQ(wav.size(), 44u + 16u);
    // Numbers are little-endian. The RIFF size is 36 + 16 data bytes = 52, 0x3E80 is 16,000
    // samples a second, and 0x7D00 is 32,000 bytes a second for one channel of two-byte samples.
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0,
                                      2, 0, 16, 0, 'd', 'a', 't', 'a', 16, 0, 0, 0};
    EXPECT_EQ(wav.substr(0, 44), std::string(reinterpret_cast<const char*>(header), 44));
    // Full scale is 32767 on both sides, so -1.0 gives -32767 and never -32768. 0.5 * 32767 =
    // 16383.5 is cut towards zero to 16383, and its negative to -16383. Values past ±1 are clamped
    // and NaN becomes silence.
    const std::int16_t expected[] = {32767, 32767, -32767, -32767, 16383, 0, 0, -16383};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(sample_at(wav, i), expected[i]) << i;

    const std::string empty = encode_wav_pcm16({});
    ASSERT_EQ(empty.size(), 44u);
    // With no samples the RIFF size is 36, or 0x24. The explicit length 4 is needed because a
    // plain C string would end at the first zero byte.
    EXPECT_EQ(empty.substr(4, 4), std::string("\x24\0\0\0", 4));
    EXPECT_EQ(empty.substr(40, 4), std::string(4, '\0'));
}

// The documented rule, written the plain way: clamp, scale in double, truncate; NaN is 0.
std::int16_t reference_pcm16(float s) {
    // Has to come first: std::clamp lets NaN through, and converting NaN to an integer is
    // undefined behaviour.
    if (std::isnan(s)) return 0;
    // Clamping before scaling turns the infinities into ±1. A double holds the product of a float
    // and 32767 exactly, so no rounding can lift a value over the next step before it is
    // truncated.
    const double v = std::clamp(static_cast<double>(std::clamp(s, -1.0f, 1.0f)) * 32767.0, -32768.0, 32767.0);
    return static_cast<std::int16_t>(std::trunc(v));
}

TEST(RemoteAsrWire, EverySampleFollowsTheConversionRule) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                              inf, -inf, 0.0f, -0.0f,
                              std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                              std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f)};
    // Every step boundary k/32767 and its float neighbours, where a rounding slip would show.
    for (int k = 1; k <= 32767; ++k) {
        // At k = 32767 b is exactly 1.0, so its upper neighbour also tests the clamp just past
        // full scale.
        const float b = static_cast<float>(k) / 32767.0f;
        for (float x : {b, std::nextafter(b, 0.0f), std::nextafter(b, 2.0f)}) {
            values.push_back(x);
            values.push_back(-x);
        }
    }
    // There are 12 special values plus 32,767 * 6 boundary values, 196,614 in all, which leaves a
    // remainder of 6.
    ASSERT_NE(values.size() % 8, 0u);  // a tail after the blocks of eight

    // ASSERT inside the lambda returns from the lambda only. A wrong sample therefore ends the
    // check of that piece at its first mismatch, and the test goes on to the next piece.
    auto expect_rule = [](std::span<const float> piece) {
        const std::string wav = encode_wav_pcm16(piece);
        ASSERT_EQ(wav.size(), 44 + 2 * piece.size());
        for (std::size_t i = 0; i < piece.size(); ++i)
            ASSERT_EQ(sample_at(wav, i), reference_pcm16(piece[i])) << "sample " << piece[i] << " at " << i;
    };
    expect_rule(values);
    // Short pieces go through the one-sample path only.
    for (std::size_t i = 0; i < values.size(); i += 7)
        expect_rule(std::span<const float>(values).subspan(i, std::min<std::size_t>(7, values.size() - i)));
}

TEST(RemoteAsrWire, RangesJoinIntoTheWholeFile) {
    std::vector<float> samples;
    // The factor 1.2 pushes some samples past ±1, so clamping is covered in the ranges too.
    for (int i = 0; i < 37; ++i) samples.push_back(std::sin(static_cast<float>(i)) * 1.2f);
    samples[5] = std::numeric_limits<float>::quiet_NaN();
    const std::string whole = encode_wav_pcm16(samples);
    ASSERT_EQ(wav_pcm16_size(samples.size()), whole.size());
    // The file is 44 + 2 * 37 = 118 bytes. Odd sizes cut samples in half, 43 and 45 end just
    // before and just after the end of the header, and 200 takes the whole file in one range.
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 43u, 45u, 64u, 200u}) {
        SCOPED_TRACE(chunk);
        std::string joined;
        for (std::size_t at = 0; at < whole.size(); at += chunk) {
            // The length of the buffer tells the writer how many bytes to produce, so the last
            // part is shortened to what remains. The '?' filling makes a byte that was left
            // unwritten show up in the comparison.
            std::string part(std::min(chunk, whole.size() - at), '?');
            write_wav_pcm16_range(samples, at, part);
            joined += part;
        }
        EXPECT_EQ(joined, whole);
    }
}

TEST(RemoteAsrWire, AnswerFields) {
    auto r = parse_remote_asr_answer(nlohmann::ordered_json::parse(R"({
        "text": " hi ",
        "utterances": [
            {"text": "a", "start_ms": -5, "end_ms": 10, "speaker": "S1"},
            {"text": "   "},
            {"text": "b", "start_ms": 1.5, "end_ms": 18446744073709551615},
            "not an object",
            {"text": 7},
            {"text": "c", "speaker": 3}
        ],
        "warnings": [1, "w", null, "v"]
    })"));
    EXPECT_EQ(r.text, " hi ");
    // Only a, b and c survive: an utterance that isn't an object, or whose text is blank or not a
    // string, is skipped without failing the answer.
    ASSERT_EQ(r.segments.size(), 3u);
    EXPECT_EQ(r.segments[0].text, "a");
    EXPECT_EQ(r.segments[0].start_ms, -5);
    EXPECT_EQ(r.segments[0].end_ms, 10);
    EXPECT_EQ(r.segments[0].speaker, "S1");
    // Times must be integers that fit: 1.5 is a fraction and 18446744073709551615 is beyond the
    // signed 64-bit range, so both become 0, while the negative -5 above is kept.
    EXPECT_EQ(r.segments[1].start_ms, 0);
    EXPECT_EQ(r.segments[1].end_ms, 0);
    EXPECT_EQ(r.segments[2].speaker, "");
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"w", "v"}));
    EXPECT_FALSE(r.confidence.has_value());
    EXPECT_FALSE(r.is_partial);

    // A missing or mistyped text, and even a root that isn't an object, gives an empty answer
    // instead of an exception.
    for (const char* text : {R"({"text":null})", R"({"text":3})", "{}", "[]", "null"}) {
        SCOPED_TRACE(text);
        auto e = parse_remote_asr_answer(nlohmann::ordered_json::parse(text));
        EXPECT_EQ(e.text, "");
        EXPECT_TRUE(e.segments.empty());
        EXPECT_TRUE(e.warnings.empty());
    }
}

// A private config naming the loopback server, and the credential in a real database.
struct RemoteAsr : ::testing::Test {
    // Members are constructed in this order and destroyed in reverse, so the temporary home
    // outlives the server and the credential.
    test::TempHome home;
    test::HttpTestServer server;
    test::RemoteCredentialFixture credential;

    void SetUp() override {
        shared::load_remote_asr_config();  // nothing stored yet in this home
        // The trailing slash is deliberate: the tests expect request paths without a doubled
        // slash.
        shared::set_remote_endpoint(server.url() + "/");
        credential.set("sk-remote-4711");
    }
    // The endpoint outlives the fixture object, so it is cleared here to keep one test's server
    // address out of the next.
    void TearDown() override { shared::set_remote_endpoint(""); }
};

TEST_F(RemoteAsr, UploadsFormWithHeaders) {
    server.reply("POST", "/v1/audio/transcriptions", {.body = R"({"text":"ok"})"});
    // Started before the first call, because every request must carry this id in its session
    // header.
    const auto session = shared::begin_session_id("rec");
    RemoteAsrProvider provider(server.url() + "//", "asr-model");
    EXPECT_EQ(provider.endpoint(), server.url());
    EXPECT_EQ(provider.name(), "Remote ASR");
    EXPECT_EQ(provider.current_model(), "asr-model");
    EXPECT_TRUE(provider.is_available());

    struct Case {
        std::optional<std::string> hint;
        bool language_part;
    };
    // No hint, an empty one and exactly "auto" all leave the language to the service, so no part
    // is sent. The comparison is case-sensitive: "AUTO" is passed on as it stands.
    const Case cases[] = {{std::nullopt, false}, {"", false}, {"auto", false}, {"AUTO", true}, {"zh", true}};
    for (const auto& c : cases) {
        auto r = provider.transcribe({0.5f, -1.5f}, c.hint);
        ASSERT_TRUE(r.has_value()) << engine_message(r);
        EXPECT_EQ(r->text, "ok");
    }

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    std::set<std::string> request_ids;
    // transcribe returns only after its answer, so request i belongs to cases[i].
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& q = seen[i];
        EXPECT_EQ(q.path, "/v1/audio/transcriptions");
        EXPECT_EQ(q.header("Authorization"), "Bearer sk-remote-4711");
        EXPECT_EQ(q.header("x-zel-session"), session);
        const auto id = q.header("x-zel-request-id").value_or("");
        EXPECT_TRUE(id.starts_with("rq-")) << id;
        request_ids.insert(id);
        ASSERT_EQ(q.parts.size(), cases[i].language_part ? 3u : 2u);
        EXPECT_EQ(q.parts[0].name, "model");
        EXPECT_EQ(q.parts[0].data, "asr-model");
        EXPECT_EQ(q.parts[1].name, "file");
        EXPECT_EQ(q.parts[1].file_name, "audio.wav");
        EXPECT_EQ(q.parts[1].content_type, "audio/wav");
        EXPECT_EQ(q.parts[1].data, encode_wav_pcm16(std::vector<float>{0.5f, -1.5f}));
        if (cases[i].language_part) {
            EXPECT_EQ(q.parts[2].name, "language");
            EXPECT_EQ(q.parts[2].data, *cases[i].hint);
        }
    }
    // The set drops duplicates, so equal sizes prove that each request had an id of its own.
    EXPECT_EQ(request_ids.size(), seen.size());
}

TEST_F(RemoteAsr, AnswersAndFailures) {
    RemoteAsrProvider provider(server.url(), "m");
    const std::string path = "/v1/audio/transcriptions";

    server.reply("POST", path, {.status = 401, .body = "no", .content_type = "text/plain"});
    // Empty audio isn't refused by this provider: the request is still sent, and the error here
    // comes from the server's 401 with its body appended.
    auto unauthorized = provider.transcribe({}, std::nullopt);
    ASSERT_FALSE(unauthorized.has_value());
    EXPECT_EQ(engine_message(unauthorized),
              "远程 ASR 错误 (HTTP 401 Unauthorized): 鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）：no");

    // One byte over the cap, the smallest answer that must be refused.
    server.reply("POST", path, {.status = 200, .body = std::string(REMOTE_ASR_MAX_ANSWER_BYTES + 1, ' ')});
    auto oversized = provider.transcribe({}, std::nullopt);
    ASSERT_FALSE(oversized.has_value());
    EXPECT_EQ(engine_message(oversized), fmt::format("远程 ASR 请求失败: answer from {}/v1/audio/transcriptions is "
                                                     "larger than {} bytes",
                                                     server.url(), REMOTE_ASR_MAX_ANSWER_BYTES));

    // 204 counts as success by its status, so the failure arises only when the empty body is
    // parsed as JSON.
    server.reply("POST", path, {.status = 204, .body = ""});
    auto no_content = provider.transcribe({}, std::nullopt);
    ASSERT_FALSE(no_content.has_value());
    EXPECT_TRUE(engine_message(no_content).starts_with("远程 ASR 响应解析失败: ")) << engine_message(no_content);

    // Capturing starts here, so the log checks below see nothing from the three failed calls
    // above.
    log::Capture logs;
    server.reply("POST", path,
                 {.body = R"({"text":null,"utterances":[{"text":"  "},{"text":"x","start_ms":2.5}],"warnings":[1,"w"]})"});
    auto ok = provider.transcribe({0.1f}, "en");
    ASSERT_TRUE(ok.has_value()) << engine_message(ok);
    EXPECT_EQ(ok->text, "");
    ASSERT_EQ(ok->segments.size(), 1u);
    EXPECT_EQ(ok->segments[0].start_ms, 0);
    // Comparing whole messages and counting them shows that "w" is logged exactly once.
    int warned = 0;
    for (const auto& m : logs.messages()) warned += m == "⚠️ 远程 ASR 上游告警: w";
    EXPECT_EQ(warned, 1);
    EXPECT_TRUE(logs.contains("📝 远程 ASR 响应 (model=m): text=0 字 utterances=1 段"));

    int closed_port = 0;
    {
        // Binds a port and gives it up at the end of the block, which leaves a port number with
        // nothing listening on it.
        test::HttpTestServer gone;
        closed_port = gone.port();
    }
    shared::set_remote_endpoint("http://127.0.0.1:" + std::to_string(closed_port));
    auto refused = provider.transcribe({}, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(engine_message(refused).starts_with("远程 ASR 请求失败: ")) << engine_message(refused);

    shared::set_remote_endpoint("");
    EXPECT_FALSE(provider.is_available());
    auto unconfigured = provider.transcribe({}, std::nullopt);
    ASSERT_FALSE(unconfigured.has_value());
    EXPECT_EQ(engine_message(unconfigured), "远程服务未配置（缺少服务器地址）");
    // The four are the 401, the oversized answer, the 204 and the good one. The refused and the
    // unconfigured call never reached this server.
    EXPECT_EQ(server.requests().size(), 4u);
}

// A service that answers without end and without a Content-Length (2 GB would take as long):
// the piece fails with the cap's own words once the cap is reached, and the service sees the
// exchange end long before it would have finished.
TEST_F(RemoteAsr, AnEndlessAnswerEndsAtTheCapWithAClearError) {
    httplib::Server endless;
    constexpr std::size_t ANSWER = std::size_t(2) << 30;
    std::atomic<std::size_t> written{0};
    endless.Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            // Each block is a little over 64 KiB. The pieces never form valid JSON, which doesn't
            // matter because the cap has to stop the reading before any parsing.
            static const std::string block = "{\"text\":\"" + std::string(64 * 1024, 'x');
            // A failed write means the client has closed the connection; returning false ends the
            // answer there.
            if (!sink.write(block.data(), block.size())) return false;
            written += block.size();
            if (written >= ANSWER) sink.done();
            return true;
        });
    });
    // Binding happens before the thread starts, so the port is known when the base address is put
    // together.
    const int port = endless.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { endless.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    shared::set_remote_endpoint(base);

    RemoteAsrProvider provider(base, "m");
    auto r = provider.transcribe({0.1f, 0.2f}, std::nullopt);
    // Stop and join come before the first ASSERT: returning early with the thread still joinable
    // would terminate the whole test program.
    endless.stop();
    serving.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(engine_message(r), fmt::format("远程 ASR 请求失败: answer from {}/v1/audio/transcriptions is larger than {} bytes",
                                             base, REMOTE_ASR_MAX_ANSWER_BYTES));
    // Had the client read to the end, written would have reached ANSWER; staying below it shows
    // that the exchange was cut off.
    EXPECT_LT(written.load(), ANSWER);
}

TEST_F(RemoteAsr, CredentialStaysSecret) {
    // Raised before anything is captured, so that the most detailed messages are searched for the
    // credential as well.
    log::set_max_level(log::LevelFilter::Trace);
    log::Capture logs;
    server.reply("POST", "/v1/audio/transcriptions", {.status = 500, .body = "boom", .content_type = "text/plain"});
    RemoteAsrProvider provider(server.url(), "m");
    (void)provider.transcribe({0.2f}, std::nullopt);

    // Plain http was accepted for the loopback server in the call above, but for any other host
    // name, as here, the credential must not leave the machine.
    shared::set_remote_endpoint("http://asr.example.invalid");
    auto refused = provider.transcribe({0.2f}, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(engine_message(refused),
              "远程 ASR 请求失败: refusing to send the service credential over plain http to asr.example.invalid");
    // Only the first call arrived; the second was refused before sending.
    EXPECT_EQ(server.requests().size(), 1u);
    for (const auto& m : logs.messages()) EXPECT_EQ(m.find("sk-remote-4711"), std::string::npos) << m;
}

TEST(RemoteAsrHealth, OnlyTwoHundredsAreHealthy) {
    test::HttpTestServer server;
    server.reply("GET", "/ok/health", {.status = 204});
    server.reply("GET", "/nf/health", {.status = 404});
    server.reply("GET", "/err/health", {.status = 500});
    // The delay is far beyond the check's own limit of 5 seconds, so only that timeout can end the
    // call.
    server.reply("GET", "/silent/health", {.body = "{}", .delay = 20s});
    int closed_port = 0;
    {
        test::HttpTestServer gone;
        closed_port = gone.port();
    }

    // The silent one runs beside the others: it takes the whole 5 seconds.
    bool silent = true;
    // silent starts as true, so the final check passes only if the call really returned false. The
    // thread writes it through a reference, which is why it is read only after join.
    std::thread t([&] { silent = check_remote_asr_health(server.url() + "/silent"); });
    // All the trailing slashes have to be trimmed, or the request would miss the path /ok/health
    // registered above.
    EXPECT_TRUE(check_remote_asr_health(server.url() + "/ok///"));
    EXPECT_FALSE(check_remote_asr_health(server.url() + "/nf"));
    EXPECT_FALSE(check_remote_asr_health(server.url() + "/err"));
    EXPECT_FALSE(check_remote_asr_health("http://127.0.0.1:" + std::to_string(closed_port)));
    // Text that isn't a URL counts as unhealthy and must not throw.
    EXPECT_FALSE(check_remote_asr_health("no url at all"));
    t.join();
    EXPECT_FALSE(silent);

    for (const auto& q : server.requests()) {
        SCOPED_TRACE(q.path);
        EXPECT_FALSE(q.header("Authorization").has_value());
        EXPECT_FALSE(q.header("x-zel-session").has_value());
        EXPECT_FALSE(q.header("x-zel-request-id").has_value());
    }
    int ok_requests = 0;
    for (const auto& q : server.requests()) ok_requests += q.path == "/ok/health";
    // Exactly one request also shows that a successful check isn't repeated.
    EXPECT_EQ(ok_requests, 1);
}

}  // namespace
}  // namespace ql::transcription
