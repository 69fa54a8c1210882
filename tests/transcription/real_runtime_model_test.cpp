// The real runtime with a toy model of the SenseVoice shape, generated at test time, in a
// folder whose path holds Chinese characters: on this platform the runtime opens UTF-8
// paths, so the folder is used as it is, without staging.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process/bundle_paths.h"
#include "asr_fixture.h"
#include "support/toy_model.h"
#include "transcription/sherpa_onnx_engine.h"
#include "transcription/sherpa_onnx_provider.h"

namespace {

using namespace ql::transcription;

TEST(RealRuntime, ToySenseVoiceModelUnderANonAsciiFolderLoadsAndDecodes) {
    ql::test::TempDir temp("ql-toy-model");
    const auto dir = temp / "模型" / "sense-voice";
    ASSERT_TRUE(ql::test::write_toy_sense_voice(dir));

    EXPECT_EQ(ql::platform::process::stage_models_dir_ascii(temp / "模型"), temp / "模型");
    ql::test::ScopedEnv library("QL_SHERPA_ONNX_LIBRARY", (ql::test::build_lib_dir() / "libsherpa-onnx-c-api.so").string());
    auto engine = create_sense_voice_recognizer(dir, "sense-voice", std::string("auto"));
    ASSERT_TRUE(engine) << engine.error().message;

    SherpaOnnxProvider provider(*engine);
    std::vector<float> second(16'000);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.1f * static_cast<float>(i % 50) / 50.0f;
    auto result = provider.transcribe(second, std::nullopt);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result.value().text, "你好");
}

}  // namespace
