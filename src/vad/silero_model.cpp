#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>

#include "common/log.h"
#include "onnx/embedded_silero_vad_model.h"
#include "onnx/ort_environment.h"
#include "vad/speech_probability_source.h"

namespace ql::vad {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::vad";
constexpr std::size_t STATE_SIZE = 2 * 1 * 64;
constexpr std::array<int64_t, 3> STATE_SHAPE{2, 1, 64};

bool has_state_shape(const Ort::Value& v) {
    const auto shape = v.GetTensorTypeAndShapeInfo().GetShape();
    return shape.size() == 3 && shape[0] == 2 && shape[1] == 1 && shape[2] == 64;
}

class SileroModel final : public SpeechProbabilitySource {
public:
    SileroModel(std::unique_ptr<Ort::Session> session, std::uint32_t rate)
        : session_(std::move(session)), sr_(rate) {}

    Result<float> probability(std::span<const float> frame) override {
        try {
            const std::array<int64_t, 2> input_shape{1, static_cast<int64_t>(frame.size())};
            const std::array<int64_t, 1> sr_shape{1};
            std::array<Ort::Value, 4> inputs{
                Ort::Value::CreateTensor<float>(mem_, const_cast<float*>(frame.data()), frame.size(),
                                                input_shape.data(), input_shape.size()),
                Ort::Value::CreateTensor<int64_t>(mem_, &sr_, 1, sr_shape.data(), sr_shape.size()),
                Ort::Value::CreateTensor<float>(mem_, h_.data(), h_.size(), STATE_SHAPE.data(), STATE_SHAPE.size()),
                Ort::Value::CreateTensor<float>(mem_, c_.data(), c_.size(), STATE_SHAPE.data(), STATE_SHAPE.size()),
            };
            static const char* input_names[] = {"input", "sr", "h", "c"};
            static const char* output_names[] = {"output", "hn", "cn"};
            auto outputs = session_->Run(Ort::RunOptions{nullptr}, input_names, inputs.data(),
                                         inputs.size(), output_names, 3);
            if (!has_state_shape(outputs[1])) return Error{ErrorKind::Internal, "Shape mismatch for h_tensor"};
            std::copy_n(outputs[1].GetTensorData<float>(), STATE_SIZE, h_.begin());
            if (!has_state_shape(outputs[2])) return Error{ErrorKind::Internal, "Shape mismatch for c_tensor"};
            std::copy_n(outputs[2].GetTensorData<float>(), STATE_SIZE, c_.begin());
            const float p = outputs[0].GetTensorData<float>()[0];
            log_trace(LOG_TARGET, "performed silero inference");
            return p;
        } catch (const Ort::Exception& e) {
            return Error{ErrorKind::Internal, e.what()};
        }
    }

private:
    std::unique_ptr<Ort::Session> session_;
    Ort::MemoryInfo mem_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<float, STATE_SIZE> h_{};
    std::array<float, STATE_SIZE> c_{};
    int64_t sr_;
};

}  // namespace

Result<std::unique_ptr<SpeechProbabilitySource>> create_silero_model(std::uint32_t sample_rate, int intra_op_threads) {
    auto env = onnx::OrtEnvironment::instance();
    if (!env) return std::move(env).error();
    auto session = (*env)->create_session(onnx::embedded_silero_vad_model(),
                                          onnx::SessionConfig{.intra_op_threads = intra_op_threads});
    if (!session) return std::move(session).error();
    return std::unique_ptr<SpeechProbabilitySource>(
        std::make_unique<SileroModel>(std::move(*session), sample_rate));
}

}  // namespace ql::vad
