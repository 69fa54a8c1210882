// The recognition benchmark and its example file: where the file is found, how the copy
// lands in the data folder, which engine is measured, and the figures it reports.
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio_files/audio_fixture.h"
#include "quick_fixture.h"
#include "retranscription/asr_benchmark.h"
#include "retranscription/quick_transcribe.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "transcription/model_loading.h"
#include "shared/remote_service.h"

namespace {

namespace fake = ql::fake_sherpa;
namespace fs = std::filesystem;
using namespace ql::retranscription;
using ql::test::read_text;
using ql::Error;
using ql::ErrorKind;
using ql::Result;

// Gives each test its own set of source folders and one spoken WAV in src to copy from. src is not
// among the folders in sources(), so the example can be found only where place has put it.
class AsrBenchmark : public ql::test::QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        for (const char* d : {"src", "res", "cwd", "exe"}) fs::create_directories(folder(d));
        ASSERT_TRUE(ql::test::speak(folder("src") / "example_audio.wav", "One two three four five."));
    }
    fs::path folder(const char* name) const { return home_.home() / "sources" / name; }
    ExampleAudioSources sources() const { return {folder("res"), folder("cwd"), folder("exe")}; }
    // A distinct copy of the example in one source folder.
    void place(const char* name, const std::string& tag = "") const {
        // The tag follows the last byte of the WAV, so copies tagged with their folder's name
        // differ and comparing contents tells which one was chosen.
        std::ofstream(folder(name) / "example_audio.wav", std::ios::binary)
            << read_text(folder("src") / "example_audio.wav") << tag;
    }
    fs::path target() const { return data_dir() / "example_audio.wav"; }
};

TEST_F(AsrBenchmark, ExampleFileSearchOrderAndCopy) {
    auto none = example_audio_path(sources());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "example_audio.wav not found");
    EXPECT_FALSE(fs::exists(target()));

    // A resource folder that cannot be determined is reported with its own message, not as a
    // missing file.
    auto no_resources = example_audio_path({std::nullopt, folder("cwd"), folder("exe")});
    ASSERT_FALSE(no_resources);
    EXPECT_TRUE(no_resources.error().message.starts_with("Failed to get resource dir: "));

    struct Case {
        std::vector<const char*> present;
        const char* winner;
    };
    // Each case adds a folder of higher rank: the working folder beats the executable's, and the
    // resource folder beats both.
    const Case cases[] = {
        {{"exe"}, "exe"},
        {{"cwd", "exe"}, "cwd"},
        {{"res", "cwd", "exe"}, "res"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winner);
        // Only the sources are cleared. The target keeps the previous case's bytes, so the second
        // case passes only if the copy from cwd overwrites the one from exe.
        for (const char* d : {"res", "cwd", "exe"}) fs::remove(folder(d) / "example_audio.wav");
        for (const char* d : c.present) place(d, d);
        auto name = example_audio_path(sources());
        ASSERT_TRUE(name) << name.error().message;
        EXPECT_EQ(*name, "example_audio.wav");
        EXPECT_EQ(read_text(target()), read_text(folder(c.winner) / "example_audio.wav"));
    }
    // The copy leaves no temporary file behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_dir())) ++entries;
    EXPECT_EQ(entries, 1u);

    // A link planted at the target is replaced, never written through.
    fs::remove(target());
    const fs::path victim = home_.home() / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, target());
    ASSERT_TRUE(example_audio_path(sources()));
    EXPECT_FALSE(fs::is_symlink(target()));
    EXPECT_EQ(read_text(victim), "keep");
}

TEST_F(AsrBenchmark, MeasuresTheChosenEngine) {
    install_sense_voice();
    install_x_asr();
    place("exe");
    ql::test::HttpTestServer server;
    ql::test::RemoteCredentialFixture credential;
    ql::shared::set_remote_endpoint(server.url());
    credential.set("sk-bench");
    ASSERT_TRUE(ql::shared::set_remote_model_choice({.asr_offline = "asr-flash"}));
    server.reply("POST", "/v1/audio/transcriptions", {.body = R"({"text":"one two three"})"});
    // Both kinds of local recogniser are scripted, because sense-voice runs offline while
    // r-aro-480ms opens an online stream.
    fake::configure({{"offline_default", R"({"text":"one two three"})"},
                     {"online_script", {{{"after_samples", 1}, {"result", R"({"text":"one"})"}}}}});

    struct Case {
        std::optional<std::string> model, provider;
        const char* measured;
    };
    // The provider is matched by exact case: "Remote" still measures the local default. With
    // "remote" the named model is ignored and the log shows a fixed name, not the chosen
    // asr-flash; with "local" the named model is used.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "sense-voice"},
        {std::nullopt, "Remote", "sense-voice"},
        {"r-aro-480ms", "remote", "qwen3-asr-remote"},
        {"r-aro-480ms", "local", "r-aro-480ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        // A new capture for each case, since the first two expect the same log line and the second
        // must produce its own.
        ql::log::Capture logs;
        auto stats = benchmark_asr(c.model, c.provider, sources());
        ASSERT_TRUE(stats) << stats.error().message;
        EXPECT_GT(stats->audio_duration_seconds, 1.0);
        EXPECT_GT(stats->processing_time_seconds, 0.0);
        // The factor is processing time over audio length: 2 s spent on 4 s of audio gives 0.5,
        // the figures used in the JSON check below.
        EXPECT_DOUBLE_EQ(stats->rtf, stats->processing_time_seconds / stats->audio_duration_seconds);
        EXPECT_TRUE(logs.contains(fmt::format("ASR benchmark result: model={}, rtf=", c.measured)));
        EXPECT_TRUE(logs.contains("Hz, 1 channels"));
    }
    // Totals over all four cases: one request and one online stream, so neither sense-voice case
    // reached the server or the streaming recogniser.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(fake::state()["online_streams"].size(), 1u);

    const auto json = to_json({.rtf = 0.5, .audio_duration_seconds = 4.0, .processing_time_seconds = 2.0});
    EXPECT_EQ(json.dump(), R"({"rtf":0.5,"audio_duration_seconds":4.0,"processing_time_seconds":2.0})");
}

TEST_F(AsrBenchmark, EngineErrorsComeBackBare) {
    install_sense_voice();
    place("res");
    fake::configure({{"offline_default", nullptr}});
    auto bench = benchmark_asr(std::nullopt, std::nullopt, sources());
    ASSERT_FALSE(bench);
    // Names just the file, which the benchmark call above has already copied into the data folder,
    // so these two calls must stay in this order.
    auto quick = quick_transcribe("example_audio.wav", std::nullopt, std::nullopt);
    ASSERT_FALSE(quick);
    EXPECT_EQ(quick.error().message, "Transcription failed: " + bench.error().message);
}

TEST_F(AsrBenchmark, ConcurrentRunsEachReadAWholeCopy) {
    install_sense_voice();
    place("res");
    fake::configure({{"offline_default", R"({"text":"x"})"}});
    // Loaded before the threads start, so that the first load is not part of what runs
    // concurrently.
    ASSERT_TRUE(ql::transcription::load_asr_model("sense-voice"));
    constexpr int RUNS = 4;
    // Sized up front so that each thread writes only its own element, without a lock or a
    // reallocation. The initial error makes a run that stored nothing count as a failure.
    std::vector<Result<QuickTranscribeStats>> results(RUNS, Error{ErrorKind::Internal, "not run"});
    {
        // The jthreads join when this block ends, so the results are read only after every run has
        // finished.
        std::vector<std::jthread> runs;
        for (int i = 0; i < RUNS; ++i)
            runs.emplace_back([&, i] { results[i] = benchmark_asr(std::nullopt, std::nullopt, sources()); });
    }
    for (const auto& r : results) EXPECT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_text(target()), read_text(folder("res") / "example_audio.wav"));
}

}  // namespace
