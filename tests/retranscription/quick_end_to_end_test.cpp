// Quick transcription and the benchmark through the real dispatcher, on real speech: an
// espeak-ng phrase stored as 44.1 kHz stereo AAC reaches each engine as 16 kHz mono.
#include <unistd.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "audio_files/audio_decoder.h"
#include "audio_files/audio_fixture.h"
#include "dispatch/call_helper.h"
#include "quick_fixture.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "shared/remote_service.h"

namespace {

namespace fake = ql::fake_sherpa;
namespace fs = std::filesystem;
using nlohmann::json;

// Copying the bytes avoids a misaligned read. The value comes out in the host's byte order, which
// matches the little-endian WAV fields only on a little-endian machine. The caller must make sure
// that at + 4 lies within the string.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class QuickEndToEnd : public ql::test::QuickTest {
protected:
    // The base set-up has to run first, since it creates the data folder the m4a is written to.
    // The spoken WAV stays in the home folder, outside the data folder, and only the AAC copy is
    // offered to the commands.
    void SetUp() override {
        QuickTest::SetUp();
        ql::app::register_all_commands(registry_);
        const fs::path spoken = home_.home() / "speech.wav";
        ASSERT_TRUE(ql::test::speak(spoken, "The quarterly review starts now. Please share your numbers with the team."));
        ASSERT_TRUE(ql::test::ffmpeg_make(data_dir() / "speech.m4a",
                                          {"-i", spoken.string(), "-ar", "44100", "-ac", "2", "-c:a", "aac"}));
        // The expected length comes from the WAV before AAC encoding, so it does not depend on the
        // file the engines are tested with. A phrase of 5 s would give 5 × 16000 = 80,000 samples.
        auto reference = ql::audio_files::decode_audio_file(spoken.string());
        ASSERT_TRUE(reference) << reference.error().message;
        expected_samples_ = reference->duration_seconds * 16000.0;
    }
    ql::test::CallOutcome call(const char* name, json args) {
        return ql::test::call(dispatcher_, name, std::move(args), nullptr, std::chrono::seconds(60));
    }
    // AAC works in whole frames and resampling rounds, so the count may differ by 1 %, or 800
    // samples in 80,000. Audio left at 44.1 kHz or with both channels interleaved would miss by
    // far more.
    void expect_length(double samples) const {
        EXPECT_NEAR(samples, expected_samples_, expected_samples_ * 0.01) << "expected " << expected_samples_;
    }

    ql::dispatch::Registry registry_;
    // The dispatcher is built from registry_, so it must be declared after it. The registry is
    // still empty at that moment, and SetUp registers the commands later.
    ql::dispatch::Dispatcher dispatcher_{registry_, ql::test::test_app()};
    double expected_samples_ = 0;
};

TEST_F(QuickEndToEnd, LocalEngineGetsSixteenKilohertzMono) {
    install_sense_voice();
    fake::configure({{"offline_default", R"({"text":"The quarterly review starts now."})"}});
    const auto r = call("quick_transcribe", {{"audioPath", "speech.m4a"}, {"language", nullptr}});
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(json::parse(*r.ok), "The quarterly review starts now.");

    const auto decodes = fake::state()["offline_decodes"];
    ASSERT_EQ(decodes.size(), 1u);
    // The engine may be fed in several portions, so their sizes are added up before the length is
    // compared. The all_zero check catches a buffer that has the right length but holds only
    // silence.
    long long fed = 0;
    for (const auto& a : decodes[0]) {
        EXPECT_EQ(a["rate"], 16000);
        EXPECT_FALSE(a["all_zero"].get<bool>());
        fed += a["count"].get<long long>();
    }
    expect_length(static_cast<double>(fed));
}

TEST_F(QuickEndToEnd, RemoteServiceReceivesSixteenKilohertzMonoWav) {
    ql::test::HttpTestServer server;
    ql::test::RemoteCredentialFixture credential;
    ql::shared::set_remote_endpoint(server.url());
    credential.set("sk-e2e");
    // Only the general model is chosen and no offline one, and the request still goes through with
    // that choice.
    ASSERT_TRUE(ql::shared::set_remote_model_choice({.asr = "asr-flash"}));
    server.reply("POST", "/v1/audio/transcriptions", {.body = R"({"text":" review starts "})"});

    const auto r = call("quick_transcribe", {{"audioPath", (data_dir() / "speech.m4a").string()},
                                             {"model", "qwen3-asr-remote"}});
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(json::parse(*r.ok), "review starts");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_GE(seen[0].parts.size(), 2u);
    // The audio is the second part of the multipart body, so at least two parts are required
    // before it is indexed.
    const std::string& wav = seen[0].parts[1].data;
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav[22], 1);                  // channels
    EXPECT_EQ(u32_at(wav, 24), 16000u);     // sample rate
    // The data size in the header must equal everything after byte 44, which also shows that no
    // other chunk sits between the header and the samples.
    EXPECT_EQ(u32_at(wav, 40), wav.size() - 44);
    // The samples are 16-bit, so the byte count is halved to get the sample count.
    expect_length(static_cast<double>(wav.size() - 44) / 2.0);
}

TEST_F(QuickEndToEnd, BenchmarkCopiesTheExampleFromTheWorkingFolder) {
    install_sense_voice();
    fake::configure({{"offline_default", R"({"text":"x"})"}});
    ql::test::TempDir cwd{"ql-quick-cwd"};
    ASSERT_TRUE(ql::test::speak(cwd / "example_audio.wav", "Testing one two three."));
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It is put back right after the call and
    // before the first assertion, because a failed assertion would leave the test early and the
    // following tests would run in a deleted folder.
    fs::current_path(cwd.path());
    ql::log::Capture logs;
    const auto r = call("benchmark_asr", json::object());
    fs::current_path(before);

    ASSERT_TRUE(r.ok) << r.error.value_or("");
    // An ordered parse keeps the keys as they were sent. The plain json type sorts them, which
    // would put rtf last and hide a change of order.
    const auto stats = nlohmann::ordered_json::parse(*r.ok);
    std::vector<std::string> keys;
    for (const auto& [k, v] : stats.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"rtf", "audio_duration_seconds", "processing_time_seconds"}));
    EXPECT_GT(stats["rtf"].get<double>(), 0.0);
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "example_audio.wav"));
    EXPECT_TRUE(logs.contains("ASR benchmark result: model=sense-voice, rtf="));
}

}  // namespace
