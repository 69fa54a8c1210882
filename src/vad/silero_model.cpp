#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    SileroModel(std::shared_ptr<Ort::Session> session, std::uint32_t rate)
        : session_(std::move(session)), sr_(rate) {
        // Every tensor of a run is made once over buffers owned here; a run then allocates
        // nothing, which at one run per 30 ms is a good part of its cost.
        inputs_[1] = Ort::Value::CreateTensor<int64_t>(mem_, &sr_, 1, SR_SHAPE.data(), SR_SHAPE.size());
        inputs_[2] = Ort::Value::CreateTensor<float>(mem_, h_.data(), h_.size(), STATE_SHAPE.data(), STATE_SHAPE.size());
        inputs_[3] = Ort::Value::CreateTensor<float>(mem_, c_.data(), c_.size(), STATE_SHAPE.data(), STATE_SHAPE.size());
        outputs_[0] = Ort::Value::CreateTensor<float>(mem_, &p_, 1, P_SHAPE.data(), P_SHAPE.size());
        outputs_[1] = Ort::Value::CreateTensor<float>(mem_, hn_.data(), hn_.size(), STATE_SHAPE.data(), STATE_SHAPE.size());
        outputs_[2] = Ort::Value::CreateTensor<float>(mem_, cn_.data(), cn_.size(), STATE_SHAPE.data(), STATE_SHAPE.size());
    }

    // The tensors point into this object.
    SileroModel(const SileroModel&) = delete;
    SileroModel& operator=(const SileroModel&) = delete;

    Result<float> probability(std::span<const float> frame) override {
        try {
            if (frame.size() != frame_.size()) {
                frame_.assign(frame.size(), 0.0f);
                const std::array<int64_t, 2> shape{1, static_cast<int64_t>(frame.size())};
                inputs_[0] = Ort::Value::CreateTensor<float>(mem_, frame_.data(), frame_.size(), shape.data(), shape.size());
            }
            std::copy(frame.begin(), frame.end(), frame_.begin());
            static const char* input_names[] = {"input", "sr", "h", "c"};
            static const char* output_names[] = {"output", "hn", "cn"};
            session_->Run(Ort::RunOptions{nullptr}, input_names, inputs_.data(), inputs_.size(), output_names,
                          outputs_.data(), outputs_.size());
            if (!has_state_shape(outputs_[1])) return Error{ErrorKind::Internal, "Shape mismatch for h_tensor"};
            h_ = hn_;
            if (!has_state_shape(outputs_[2])) return Error{ErrorKind::Internal, "Shape mismatch for c_tensor"};
            c_ = cn_;
            log_trace(LOG_TARGET, "performed silero inference");
            return p_;
        } catch (const Ort::Exception& e) {
            return Error{ErrorKind::Internal, e.what()};
        }
    }

private:
    static constexpr std::array<int64_t, 1> SR_SHAPE{1};
    static constexpr std::array<int64_t, 2> P_SHAPE{1, 1};

    std::shared_ptr<Ort::Session> session_;  // shared: its runs are independent, the state is ours
    Ort::MemoryInfo mem_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<float> frame_;
    std::array<float, STATE_SIZE> h_{};
    std::array<float, STATE_SIZE> c_{};
    std::array<float, STATE_SIZE> hn_{};
    std::array<float, STATE_SIZE> cn_{};
    float p_ = 0.0f;
    int64_t sr_;
    std::array<Ort::Value, 4> inputs_{Ort::Value{nullptr}, Ort::Value{nullptr}, Ort::Value{nullptr},
                                      Ort::Value{nullptr}};
    std::array<Ort::Value, 3> outputs_{Ort::Value{nullptr}, Ort::Value{nullptr}, Ort::Value{nullptr}};
};

}  // namespace

Result<std::unique_ptr<SpeechProbabilitySource>> create_silero_model(std::uint32_t sample_rate, int intra_op_threads) {
    auto env = onnx::OrtEnvironment::instance();
    if (!env) return std::move(env).error();
    // Building the session costs more than a recording's start otherwise does, and a session
    // keeps no state between runs (each model holds its own), so one per thread count is built
    // once and shared. Built after the environment, so freed before it at the end of the process.
    static std::mutex built_mutex;
    static std::map<int, std::shared_ptr<Ort::Session>> built_sessions;
    auto* built = &built_sessions;
    std::lock_guard lock(built_mutex);
    auto& shared = (*built)[intra_op_threads];
    if (!shared) {
        auto session = (*env)->create_session(onnx::embedded_silero_vad_model(),
                                              onnx::SessionConfig{.intra_op_threads = intra_op_threads});
        if (!session) {
            built->erase(intra_op_threads);
            return std::move(session).error();
        }
        shared = std::move(*session);
    }
    return std::unique_ptr<SpeechProbabilitySource>(std::make_unique<SileroModel>(shared, sample_rate));
}

}  // namespace ql::vad
