// The runtime loader against the real library and the fake one: version gate, missing
// calls, absent model files, and handles that end with their last holder.
#include <filesystem>

#include <gtest/gtest.h>

#include "transcription/asr_fixture.h"
#include "platform/sherpa_onnx/sherpa_onnx_runtime.h"

namespace {

namespace so = ql::platform::sherpa_onnx;
namespace fs = std::filesystem;
using ql::test::ScopedEnv;
using ql::test::TempDir;

TEST(RuntimeLoader, RealLibraryPassesTheGateAndRefusesAbsentModelsWithoutCrashing) {
    auto runtime = so::load_runtime(ql::test::build_lib_dir() / "libsherpa-onnx-c-api.so");
    ASSERT_TRUE(runtime) << runtime.error().message;
    EXPECT_EQ((*runtime)->version(), "1.13.8");

    // Nothing is written into this folder, so each path below is well formed but names no file.
    // Both kinds of recognizer must then come back as null, which the caller has to check.
    TempDir dir("ql-absent-model");
    so::SenseVoiceConfig offline;
    offline.model = (dir / "model.onnx").string();
    offline.tokens = (dir / "tokens.txt").string();
    EXPECT_EQ((*runtime)->create_offline_recognizer(offline), nullptr);
    so::TransducerConfig online;
    online.encoder = (dir / "encoder.onnx").string();
    online.decoder = (dir / "decoder.onnx").string();
    online.joiner = (dir / "joiner.onnx").string();
    online.tokens = (dir / "tokens.txt").string();
    EXPECT_EQ((*runtime)->create_online_recognizer(online), nullptr);
}

TEST(RuntimeLoader, RefusesWhatIsNotTheSupportedRuntime) {
    TempDir dir("ql-loader");
    // A copy of the fake under another name is a separate library whose version can differ.
    const fs::path copy = dir / "libother-sherpa.so";
    fs::copy_file(ql::fake_sherpa::fake_runtime_path(), copy);
    struct Case {
        const char* name;
        fs::path path;
        // A fragment of the message, not the whole of it; the loop also requires the path that was
        // tried.
        const char* expected;
    };
    // Each case gets one step further: the first file cannot be loaded, the second loads but has
    // no version call, and the third has the calls but answers 1.12.0 where 1.13.8 is required.
    const Case cases[] = {
        {"no such file", dir / "missing.so", "load sherpa-onnx runtime '"},
        {"lacks the calls", ql::test::build_lib_dir() / "libonnxruntime.so", "missing symbol SherpaOnnxGetVersionStr"},
        {"another version", copy, "version 1.12.0 is not the supported 1.13.8"},
    };
    // Set before the loop so that it is in place when the copy is loaded and asked for its
    // version.
    ScopedEnv version("QL_FAKE_SHERPA_ONNX_VERSION", "1.12.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = so::load_runtime(c.path);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.expected), std::string::npos) << r.error().message;
        EXPECT_NE(r.error().message.find(c.path.string()), std::string::npos) << r.error().message;
    }
}

TEST(RuntimeLoader, DefaultPathFollowsTheOverrideAndSharesOneLoadedCopy) {
    ql::fake_sherpa::use_fake_runtime();
    EXPECT_EQ(so::default_runtime_path(), ql::fake_sherpa::fake_runtime_path());
    auto a = so::load_default_runtime();
    auto b = so::load_default_runtime();
    ASSERT_TRUE(a && b);
    // Compares the addresses of the runtime objects, so two separate loads of the same library
    // would fail here even with equal versions.
    EXPECT_EQ(a->get(), b->get());
}

TEST(RuntimeLoader, StreamsKeepTheirRecognizerAliveAndEveryHandleEnds) {
    ql::fake_sherpa::use_fake_runtime();
    // The counts below are compared with exact numbers, so whatever earlier tests in the same
    // process created or destroyed must not be included.
    ql::fake_sherpa::reset();
    auto runtime = so::load_default_runtime();
    ASSERT_TRUE(runtime);
    auto recognizer = (*runtime)->create_online_recognizer({});
    ASSERT_NE(recognizer, nullptr);
    auto stream = recognizer->create_stream();
    ASSERT_TRUE(stream);
    recognizer.reset();  // the stream still holds it
    EXPECT_EQ(ql::fake_sherpa::count("online_recognizers_destroyed"), 0);
    // 16000 samples at 16000 Hz make one second of silence.
    const std::vector<float> second(16000, 0.0f);
    (*stream)->accept_waveform(16000, second);
    EXPECT_TRUE((*stream)->result_json().has_value());
    // The arrow reaches through the result to the handle inside it and drops that handle. The
    // stream was the recognizer's last holder, so both end here: the recognizer's count, still 0
    // after its own handle was reset, becomes 1.
    stream->reset();
    EXPECT_EQ(ql::fake_sherpa::count("online_streams_destroyed"), 1);
    EXPECT_EQ(ql::fake_sherpa::count("online_recognizers_destroyed"), 1);
    // Reading the JSON above obtains a result from the library; zero live results shows that it
    // was given back.
    EXPECT_EQ(ql::fake_sherpa::count("online_results_live"), 0);
}

}  // namespace
