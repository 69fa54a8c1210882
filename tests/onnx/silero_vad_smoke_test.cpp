// The whole ONNX chain: the embedded model, the runtime library copied beside the
// executables, and headers that work against it.
#include <onnxruntime_cxx_api.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "onnx/embedded_silero_vad_model.h"
#include "onnx/ort_environment.h"

namespace ql::onnx {
namespace {

constexpr std::size_t FRAME = 512;  // samples at 16 kHz
constexpr std::size_t STATE = 2 * 1 * 64;

std::vector<std::string> names(std::size_t count, auto get_name) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(get_name(i).get());
    return out;
}

class SileroVad : public ::testing::Test {
protected:
    void SetUp() override {
        auto env = OrtEnvironment::instance();
        ASSERT_TRUE(env) << env.error().message;
        auto made = (*env)->create_session(embedded_silero_vad_model());
        ASSERT_TRUE(made) << made.error().message;
        session_ = std::move(*made);
    }

    // One frame through the model; the recurrent state carries over to the next call.
    float run_frame(const std::array<float, FRAME>& samples) {
        Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::array<float, FRAME> input = samples;
        const std::array<int64_t, 2> input_shape{1, static_cast<int64_t>(FRAME)};
        const std::array<int64_t, 3> state_shape{2, 1, 64};
        const std::array<int64_t, 1> sr_shape{1};
        int64_t sr = 16000;
        std::array<Ort::Value, 4> inputs{
            Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), input_shape.data(), input_shape.size()),
            Ort::Value::CreateTensor<int64_t>(mem, &sr, 1, sr_shape.data(), sr_shape.size()),
            Ort::Value::CreateTensor<float>(mem, h_.data(), h_.size(), state_shape.data(), state_shape.size()),
            Ort::Value::CreateTensor<float>(mem, c_.data(), c_.size(), state_shape.data(), state_shape.size()),
        };
        const char* input_names[] = {"input", "sr", "h", "c"};
        const char* output_names[] = {"output", "hn", "cn"};
        auto outputs = session_->Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), inputs.size(),
                                     output_names, 3);
        std::memcpy(h_.data(), outputs[1].GetTensorData<float>(), STATE * sizeof(float));
        std::memcpy(c_.data(), outputs[2].GetTensorData<float>(), STATE * sizeof(float));
        return outputs[0].GetTensorData<float>()[0];
    }

    std::unique_ptr<Ort::Session> session_;
    std::array<float, STATE> h_{};
    std::array<float, STATE> c_{};
};

TEST(EmbeddedSileroVadModel, HoldsTheWholeModelFile) {
    const auto model = embedded_silero_vad_model();
    ASSERT_EQ(model.size(), 1807522u);
    // An ONNX file is a protobuf ModelProto; its first field is ir_version (field 1, varint).
    EXPECT_EQ(model[0], std::byte{0x08});
}

TEST_F(SileroVad, DeclaresTheLegacyInputsAndOutputs) {
    Ort::AllocatorWithDefaultOptions alloc;
    EXPECT_EQ(names(session_->GetInputCount(), [&](std::size_t i) { return session_->GetInputNameAllocated(i, alloc); }),
              (std::vector<std::string>{"input", "sr", "h", "c"}));
    EXPECT_EQ(names(session_->GetOutputCount(), [&](std::size_t i) { return session_->GetOutputNameAllocated(i, alloc); }),
              (std::vector<std::string>{"output", "hn", "cn"}));
}

TEST_F(SileroVad, SilenceScoresLowAndEveryScoreIsAProbability) {
    const float silence = run_frame({});
    EXPECT_GE(silence, 0.0f);
    EXPECT_LT(silence, 0.05f);

    // A loud tone moving through several frames: whatever the model makes of it, the
    // output stays a probability and the state it hands back keeps it finite.
    std::array<float, FRAME> tone{};
    for (int frame = 0; frame < 8; ++frame) {
        for (std::size_t i = 0; i < FRAME; ++i)
            tone[i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f *
                                      static_cast<float>(frame * FRAME + i) / 16000.0f);
        const float p = run_frame(tone);
        ASSERT_TRUE(std::isfinite(p));
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
}

}  // namespace
}  // namespace ql::onnx
