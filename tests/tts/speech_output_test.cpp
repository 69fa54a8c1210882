/*
 * Runs speech synthesis against a local HTTP server and checks the request that arrives, the
 * result or error that comes back, and the saving of the audio through a stubbed file dialog. The
 * fixture puts the credential, endpoint and remote switch in place before each test and resets the
 * switch, endpoint and dialog presenter afterwards, because they are shared by the whole process.
 * A test registers a reply for the speech path first, then calls say, then looks at the returned
 * Result or the requests the server recorded. Base64 text carries the audio between synthesis, the
 * checks and saving.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <sstream>

#include "shared/remote_switch.h"
#include "common/log.h"
#include "platform/shell/file_dialogs.h"
#include "support/child_process.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"
#include "tts/speech_output.h"

namespace ql::tts {
namespace {

using platform::shell::FileDialogRequest;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string PATH = "/v1/audio/speech";

std::string read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length libsodium gives counts the terminating NUL, which must not stay in the
    // string.
    out.pop_back();
    return out;
}

// Decoded bytes are never more than the base64 characters, so a buffer of the text's size is
// enough and is cut to the reported length. With no end pointer passed, libsodium fails on
// trailing characters it cannot decode. That marks the test failed but does not stop it.
std::string decode_b64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    out.resize(len);
    return out;
}

class SpeechOutput : public ::testing::Test {
protected:
    test::RemoteCredentialFixture credential;
    test::HttpTestServer server;
    // Two seconds keeps the silent-server case short: its reply is delayed by 5 s, so the request
    // times out first.
    TtsConfig config{.timeout = 2s};

    void SetUp() override {
        credential.set("svc-cred");
        // The endpoint gets a trailing slash while PATH starts with one, so the tests also cover
        // how the two are joined.
        shared::set_remote_endpoint(server.url() + "/");
        // With no model chosen, the request body carries no model and the log names the gateway
        // default.
        ASSERT_TRUE(shared::set_remote_model_choice({.tts = ""}));
        shared::remote_enabled_flag().store(true);
    }
    void TearDown() override {
        shared::remote_enabled_flag().store(false);
        shared::set_remote_endpoint("");
        // A test's presenter captures that test's locals by reference, so it must not stay
        // registered for a later test.
        platform::shell::set_file_dialog_presenter(nullptr);
    }
    // The config is read at each call, so a test can change it just before speaking.
    Result<nlohmann::ordered_json> say(TtsArgs args) { return tts_synthesize(args, config); }
};

TEST_F(SpeechOutput, PreconditionsFailWithoutARequest) {
    // U+3000 is the ideographic space, so trimming has to go beyond ASCII blanks for this text to
    // count as empty.
    EXPECT_EQ(say({.text = " \t\u3000 "}).error().message, "TTS 文本为空");
    shared::remote_enabled_flag().store(false);
    EXPECT_EQ(say({.text = "hi"}).error().message,
              "远程服务已关闭，请在用户中心 → 远程服务中开启后再使用云端语音合成。");
    shared::remote_enabled_flag().store(true);
    // The switch is on again here; an empty endpoint alone gives the same message as a service
    // that is switched off.
    shared::set_remote_endpoint("");
    EXPECT_EQ(say({.text = "hi"}).error().message,
              "远程服务已关闭，请在用户中心 → 远程服务中开启后再使用云端语音合成。");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SpeechOutput, SendsTheRequestAndReturnsTheAudio) {
    const std::string audio(1000, '\x7f');
    server.reply("POST", PATH, {.body = audio, .content_type = "audio/wav"});
    log::Capture capture;
    // Each argument covers a rule: the text is trimmed to 5 characters, the blank voice is left
    // out of the body, and the language is sent in lower case but logged as given.
    auto r = say({.text = " hello ", .voice = " ", .language = "EN"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["content_type"], "audio/wav");
    EXPECT_EQ(decode_b64((*r)["audio_base64"].get<std::string>()), audio);
    // An ordered_json keeps insertion order, so this checks which key was written first.
    EXPECT_EQ(r->begin().key(), "audio_base64");

    const auto req = server.requests().at(0);
    EXPECT_EQ(req.header("Authorization"), "Bearer svc-cred");
    ASSERT_TRUE(req.header("x-zel-session"));
    EXPECT_TRUE(req.header("x-zel-request-id").value_or("").starts_with("rq-"));
    EXPECT_EQ(json::parse(req.body), (json{{"input", "hello"}, {"language", "en"}}));
    EXPECT_TRUE(capture.contains("🔊 TTS 合成请求: model=(网关默认) voice=(默认音色) lang=EN 文本 5 字: hello"));
    EXPECT_TRUE(capture.contains("✅ TTS 合成成功: 1000 字节 / audio/wav / 用时 "));
}

TEST_F(SpeechOutput, ReplyForms) {
    struct Case {
        const char* name;
        test::Reply reply;
        std::string error;  // empty: success with content type `type`
        std::string type;
    };
    // An empty error means success. Failed replies join message and detail, so "bad" and "voice x"
    // become "bad: voice x", while a body that is not JSON is quoted as it is.
    const Case cases[] = {
        {"no content type", {.body = "abc", .content_type = ""}, "", "audio/mpeg"},
        {"empty 200", {.body = "", .content_type = "audio/wav"}, "TTS 返回了空音频", ""},
        {"400 with message and detail",
         {.status = 400, .body = R"({"error":{"message":"bad","detail":"voice x"}})"},
         "TTS 失败 (HTTP 400): bad: voice x", ""},
        {"400 with top-level detail", {.status = 400, .body = R"({"detail":"quota"})"}, "TTS 失败 (HTTP 400): quota", ""},
        {"400 plain text", {.status = 400, .body = "nope", .content_type = "text/plain"}, "TTS 失败 (HTTP 400): nope", ""},
        {"silent server", {.body = "x", .delay = 5s}, "TTS 请求失败: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("POST", PATH, c.reply);
        auto r = say({.text = "hi"});
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ((*r)["content_type"], c.type);
        } else {
            ASSERT_FALSE(r);
            // Only the prefix is compared, since the timeout case goes on with transport text that
            // the table does not fix.
            EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        }
    }
}

TEST_F(SpeechOutput, ReplyOverTheCapIsAReadError) {
    server.reply("POST", PATH, {.body = std::string(5000, 'a'), .content_type = "audio/wav"});
    // The 5000-byte body exceeds this cap, so the call fails while reading the reply. The fixture
    // is built anew for each test, so the small cap does not carry over.
    config.max_reply_bytes = 1000;
    auto r = say({.text = "hi"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("TTS 响应读取失败: ")) << r.error().message;
}

TEST_F(SpeechOutput, CredentialNeverGoesOverPlainHttpToAnotherHost) {
    // Names under .invalid never resolve. The exact message below therefore shows a refusal based
    // on the host, not a failed lookup.
    shared::set_remote_endpoint("http://speech.example.invalid:" + std::to_string(server.port()));
    auto r = say({.text = "hi"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "TTS 请求失败: refusing to send the service credential over plain http to speech.example.invalid");
}

TEST_F(SpeechOutput, SpokenWavRoundTripsAndSaves) {
    test::TempDir dir{"ql-tts"};
    const auto wav = dir / "spoken.wav";
    ASSERT_EQ(test::run_child({"/usr/bin/espeak-ng", "-w", wav.string(), "reading the minutes aloud"}).exit_code, 0);
    const auto bytes = read_bytes(wav);
    server.reply("POST", PATH, {.body = bytes, .content_type = "audio/wav"});
    auto r = say({.text = "reading the minutes aloud"});
    ASSERT_TRUE(r) << r.error().message;
    const auto audio_b64 = (*r)["audio_base64"].get<std::string>();
    EXPECT_EQ(decode_b64(audio_b64), bytes);

    std::vector<FileDialogRequest> asked;
    // The folder does not exist yet, so saving has to create it before writing the file.
    const auto target = dir / "new folder" / "saved.wav";
    platform::shell::set_file_dialog_presenter([&](const FileDialogRequest& req) -> std::optional<std::string> {
        asked.push_back(req);
        return target.string();
    });
    // The suggested name has no extension; the one in "minutes.wav" and the dialog's filter come
    // from the MIME type.
    auto saved = save_tts_audio(audio_b64, "minutes", "audio/wav");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, target.string());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, FileDialogRequest::Mode::SaveFile);
    EXPECT_EQ(asked[0].proposed_name, "minutes.wav");
    EXPECT_EQ(asked[0].filter_name, "Audio");
    EXPECT_EQ(asked[0].extensions, std::vector<std::string>{"wav"});
    EXPECT_EQ(read_bytes(target), bytes);
    // These sox options print the duration in seconds, so equal output means both files are read
    // as audio of the same length.
    const auto a = test::run_child({"/usr/bin/sox", "--i", "-D", wav.string()});
    const auto b = test::run_child({"/usr/bin/sox", "--i", "-D", target.string()});
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_EQ(a.out, b.out);
}

TEST_F(SpeechOutput, SaveErrorsAndCancel) {
    int asked = 0;
    std::string filter;
    platform::shell::set_file_dialog_presenter([&](const FileDialogRequest& req) -> std::optional<std::string> {
        ++asked;
        filter = req.filter_name;
        return std::nullopt;
    });
    // The dialog names its filter in the asking page's language.
    auto cancelled = save_tts_audio(b64("abc"), "clip", "audio/mpeg", "ko");
    ASSERT_TRUE(cancelled);
    // Cancelling the dialog is a success that holds no path, which keeps it apart from an error.
    EXPECT_FALSE(cancelled->has_value());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(filter, "오디오");
    auto bad = save_tts_audio("@@", "clip", "audio/mpeg");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("音频解码失败: "));
    EXPECT_EQ(save_tts_audio("", "clip", "audio/mpeg").error().message, "音频数据为空");
    // Still one: undecodable and empty audio are both rejected before a dialog opens.
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace ql::tts
