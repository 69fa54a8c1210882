// Quick transcription of one file: the data-folder check, the engine choice by model id, and
// what each engine is handed and answers, with the fake recogniser runtime and a loopback
// recognition service.
#include <fstream>

#include <gtest/gtest.h>

#include "audio_files/audio_fixture.h"
#include "quick_fixture.h"
#include "retranscription/quick_transcribe.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "transcription/engine_slots.h"
#include "shared/remote_service.h"

namespace {

namespace fake = ql::fake_sherpa;
namespace fs = std::filesystem;
using namespace ql::retranscription;
using ql::test::ffmpeg_make;
using ql::test::make_tone;

class QuickTranscribe : public ql::test::QuickTest {
protected:
    // Runs the command expecting a refusal and returns its message. An unexpected success is
    // recorded as a failure showing the text, and the empty string returned then makes the
    // caller's comparison fail as well.
    std::string error_of(const std::string& path, std::optional<std::string> model = std::nullopt) {
        auto r = quick_transcribe(path, std::nullopt, model);
        EXPECT_FALSE(r) << path << " gave '" << (r ? *r : "") << "'";
        return r ? "" : r.error().message;
    }
};

TEST_F(QuickTranscribe, OnlyFilesBelowTheDataFolderPass) {
    std::ofstream(data_dir() / "example_audio.wav") << "x";
    std::ofstream(home_.data_home() / "x.wav") << "x";
    // The sibling's name begins with the data folder's full name, so a plain text prefix test on
    // the path would let its files pass. Whole path components have to be compared.
    fs::create_directories(home_.data_home() / "com.quorumlane.app2");
    std::ofstream(home_.data_home() / "com.quorumlane.app2" / "x.wav") << "x";
    // The link lies inside the folder but its target lies outside. Only the path with links
    // resolved shows this, so the check must use the canonical form.
    fs::create_symlink(home_.data_home() / "x.wav", data_dir() / "link.wav");
    fs::create_directories(data_dir() / "sub");
    std::ofstream(data_dir() / "sub" / "in.wav") << "x";

    auto found = check_quick_audio_path("example_audio.wav");
    ASSERT_TRUE(found) << found.error().message;
    // Both forms of the path are returned: the relative name joined to the data folder, and the
    // same path with links resolved.
    EXPECT_EQ(found->resolved, data_dir() / "example_audio.wav");
    EXPECT_EQ(found->canonical, fs::canonical(data_dir() / "example_audio.wav"));
    // A path that leaves and comes back in is still below the folder.
    const std::string round_trip = (data_dir() / ".." / "com.quorumlane.app" / "sub" / "in.wav").string();
    EXPECT_TRUE(check_quick_audio_path(round_trip));

    const std::string outside = (home_.data_home() / "x.wav").string();
    const std::string sibling = (home_.data_home() / "com.quorumlane.app2" / "x.wav").string();
    struct Case {
        std::string path;
        std::string message;
    };
    // The messages repeat the path as the caller wrote it, not the resolved one. A file that does
    // not exist gets a message of its own, since it has no canonical path to compare.
    const Case cases[] = {
        {outside, "Audio file path is outside allowed directory: " + outside},
        {"../x.wav", "Audio file path is outside allowed directory: ../x.wav"},
        {sibling, "Audio file path is outside allowed directory: " + sibling},
        {"link.wav", "Audio file path is outside allowed directory: link.wav"},
        {"nope.wav", "Audio file not found or inaccessible: nope.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = check_quick_audio_path(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(error_of(c.path), c.message);  // the command stops at the same check
    }
    // No refused path got as far as loading an engine, so the path check comes before the model is
    // loaded.
    EXPECT_EQ(fake::count("offline_recognizers_created"), 0);
}

TEST_F(QuickTranscribe, SenseVoiceIsLoadedOnDemandAndItsTextTrimmed) {
    install_sense_voice();
    ASSERT_TRUE(make_tone(data_dir() / "a.wav", 2.0));
    fake::configure({{"offline_default", R"({"text":"  会议开始 \n"})"}});

    // No id and "sense-voice-small" both end up at the sense-voice model. The recognisers are
    // released in each round, since otherwise the second round would reuse the first one's model
    // and the count below would be 1 and not 2.
    for (std::optional<std::string> model : {std::optional<std::string>(), std::optional<std::string>("sense-voice-small")}) {
        SCOPED_TRACE(model.value_or("(none)"));
        ql::transcription::release_local_recognizers();
        auto text = quick_transcribe("a.wav", "zh", model);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(*text, "会议开始");
        EXPECT_EQ(ql::transcription::current_asr_model(), "sense-voice");
    }
    EXPECT_EQ(fake::count("offline_recognizers_created"), 2);

    // A loaded model is used whatever the id names; nothing more is loaded.
    auto other = quick_transcribe("a.wav", std::nullopt, std::string("whisper-tiny"));
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(fake::count("offline_recognizers_created"), 2);
    EXPECT_EQ(ql::transcription::current_asr_model(), "sense-voice");
}

TEST_F(QuickTranscribe, EngineFailuresAndLongAudio) {
    ASSERT_TRUE(make_tone(data_dir() / "long.wav", 45.0, 16000));
    // No model folder: the loader's own text follows the id.
    const std::string load_error = error_of("long.wav");
    EXPECT_TRUE(load_error.starts_with("Failed to load Sherpa-ONNX model 'sense-voice': ")) << load_error;

    install_sense_voice();
    ql::log::Capture logs;
    fake::configure({{"offline_default", R"({"text":"长"})"}});
    auto text = quick_transcribe("long.wav", std::nullopt, std::nullopt);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_FALSE(text->empty());
    EXPECT_TRUE(logs.contains("Audio duration 45.0s exceeds recommended 20s limit"));
    // 45 s × 16000 = 720,000 samples, so the whole recording is prepared. Passing the 20 s
    // recommendation only logs a warning and cuts nothing off.
    EXPECT_TRUE(logs.contains("Preprocessed: 720000 samples at 16kHz"));

    // The model is already loaded by now, so making the fake engine give no result produces a
    // failure of recognition and not of loading, with a different prefix.
    fake::configure({{"offline_default", nullptr}});
    const std::string failed = error_of("long.wav");
    EXPECT_TRUE(failed.starts_with("Transcription failed: ")) << failed;
}

TEST_F(QuickTranscribe, StreamingEngineReadsTheWavFileItselfUntrimmed) {
    install_x_asr();
    ASSERT_TRUE(make_tone(data_dir() / "a.mp3", 1.0));
    // ffmpeg puts a LIST chunk before the samples.
    ASSERT_TRUE(make_tone(data_dir() / "a.wav", 1.0, 16000, 1, {"-c:a", "pcm_s16le"}));
    // In a WAV file with the shortest header the "data" chunk begins at byte 36. Finding "LIST"
    // there proves that the reader has to walk the chunks and cannot assume samples at byte 44.
    const std::string head = ql::test::read_text(data_dir() / "a.wav").substr(36, 4);
    EXPECT_EQ(head, "LIST");
    fake::configure({{"online_script", {{{"after_samples", 1}, {"result", R"({"text":" 你好 "})"}}}}});

    // The streaming engine does not go through the general decoder, so an MP3 is refused. The
    // engine is loaded before the file is read, which is why it counts as loaded after this
    // failure.
    EXPECT_EQ(error_of("a.mp3", "r-aro-480ms"), "Not a valid WAV file");
    EXPECT_TRUE(ql::transcription::is_x_asr_loaded());

    auto text = quick_transcribe("a.wav", "en", std::string("r-aro-480ms"));
    ASSERT_TRUE(text) << text.error().message;
    // The spaces around the text survive here, unlike with the local offline and remote engines,
    // whose text is trimmed.
    EXPECT_EQ(*text, " 你好 ");
    const auto streams = fake::state()["online_streams"];
    // Exactly one stream exists although two calls were made, so the refused MP3 never opened one.
    ASSERT_EQ(streams.size(), 1u);
    long long fed = 0;
    for (const auto& a : streams[0]["accepted"]) fed += a["count"].get<long long>();
    // One second of audio is 16,000 samples, and the silence adds 8,000 before and 8,000 after it.
    EXPECT_EQ(fed, 16000 + 16000);  // the file plus half a second of silence either side
    EXPECT_EQ(fake::count("online_recognizers_created"), 1);
}

TEST_F(QuickTranscribe, ModelIdsAreClassedByCaseSensitivePrefix) {
    install_sense_voice();
    install_x_asr();
    // The test starts no server at this address. Resolving the provider still succeeds, so it
    // depends on the configuration and not on an answer from the service.
    ql::shared::set_remote_endpoint("http://127.0.0.1:9");
    ASSERT_TRUE(ql::shared::set_remote_model_choice({.asr_offline = "asr-flash"}));
    struct Case {
        const char* id;
        std::string_view engine;
        const char* loaded;  // offline model name after the call, nullptr: none loaded
    };
    // An id in different letter case misses the streaming and remote prefixes and falls through to
    // the local engine, which then reports the id itself as its model. "senseless" shows that the
    // local rule is a prefix too: anything beginning with "sense" loads sense-voice.
    const Case cases[] = {
        {"r-aro-480ms", "r-aro", nullptr},
        {"R-ARO-480ms", "Sherpa-ONNX (local)", "R-ARO-480ms"},
        {"qwen3-asr-remote-flash", "Remote ASR", nullptr},
        {"Qwen3-asr-remote", "Sherpa-ONNX (local)", "Qwen3-asr-remote"},
        {"senseless", "Sherpa-ONNX (local)", "sense-voice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A loaded local model is used whatever the id says, so without this release a row would
        // see the model of the row before it.
        ql::transcription::release_local_recognizers();
        auto provider = resolve_quick_transcribe_provider(c.id);
        ASSERT_TRUE(provider) << provider.error().message;
        EXPECT_EQ((*provider)->name(), c.engine);
        if (c.loaded) EXPECT_EQ(ql::transcription::current_asr_model(), c.loaded);
        else EXPECT_FALSE(ql::transcription::current_asr_model());
    }
    // The empty id names no model of its own.
    ql::transcription::release_local_recognizers();
    // An empty id is not the same as no id: a missing one falls back to sense-voice, while the
    // empty one is passed to the loader as it stands and fails.
    auto empty = resolve_quick_transcribe_provider("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().message.starts_with("Failed to load Sherpa-ONNX model '': ")) << empty.error().message;
}

// The remote service on loopback; its offline model and the messages of a missing choice.
class QuickTranscribeRemote : public QuickTranscribe {
protected:
    ql::test::HttpTestServer server_;
    ql::test::RemoteCredentialFixture credential_;
};

TEST_F(QuickTranscribeRemote, OfflineModelChoiceAndTrimmedText) {
    ASSERT_TRUE(make_tone(data_dir() / "a.wav", 1.0));
    using ql::shared::set_remote_model_choice;
    // The settings are completed step by step from here on, and each call meets the next missing
    // one: first the endpoint, then the offline model, then a model of the wrong kind.
    EXPECT_EQ(error_of("a.wav", "qwen3-asr-remote"),
              "Remote ASR endpoint not configured. Please set the remote ASR URL in Settings.");

    // The slash at the end must not end up doubled in the request path, because the reply below is
    // registered for the exact path.
    ql::shared::set_remote_endpoint(server_.url() + "/");
    credential_.set("sk-quick");
    // With the offline choice empty, a streaming general model does not stand in for it, and the
    // user is asked to choose one.
    ASSERT_TRUE(set_remote_model_choice({.asr = "x-realtime", .asr_offline = ""}));
    EXPECT_EQ(error_of("a.wav", "qwen3-asr-remote"),
              "离线转写未选择远程模型：请先选择非流式的远程语音识别模型（流式模型不能用于离线转写）");
    ASSERT_TRUE(set_remote_model_choice({.asr_offline = "x-realtime"}));
    EXPECT_EQ(error_of("a.wav", "qwen3-asr-remote-streaming"), "离线转写不能使用流式模型「x-realtime」：请选择非流式模型");
    // All the refusals above came from the settings alone, before anything was sent to the
    // service.
    EXPECT_TRUE(server_.requests().empty());

    ASSERT_TRUE(set_remote_model_choice({.asr_offline = "asr-flash"}));
    server_.reply("POST", "/v1/audio/transcriptions", {.body = R"({"text":"\n  hello there  "})"});
    auto text = quick_transcribe("a.wav", "en", std::string("qwen3-asr-remote"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "hello there");
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_GE(seen[0].parts.size(), 3u);
    // The parts come in a fixed order: the model first, the audio second and the language third.
    EXPECT_EQ(seen[0].parts[0].data, "asr-flash");
    EXPECT_EQ(seen[0].parts[2].data, "en");

    // The same path now answers with status 500. The body of the reply has to reach the user's
    // message, since it may be the only hint of the cause.
    server_.reply("POST", "/v1/audio/transcriptions", {.status = 500, .body = "down", .content_type = "text/plain"});
    const std::string failed = error_of("a.wav", "qwen3-asr-remote");
    EXPECT_TRUE(failed.starts_with("Transcription failed: ")) << failed;
    EXPECT_NE(failed.find("down"), std::string::npos) << failed;
}

}  // namespace
