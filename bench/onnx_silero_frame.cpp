// Cost of one Silero voice-activity frame (512 samples, 32 ms at 16 kHz) through the
// embedded model, as a real-time factor: compute time over audio time. The reference is
// the same run of frames through a session with the graph optimisations off, measured in
// the same process, so the ratio shows what the optimised session gains.
#include <onnxruntime_cxx_api.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "bench_line.h"
#include "onnx/embedded_silero_vad_model.h"
#include "onnx/ort_environment.h"

namespace {

constexpr std::size_t FRAME = 512;
constexpr int FRAMES = 2000;  // 64 s of audio
// The floating-point divisor keeps the fraction: 512 / 16000.0 is 0.032, where integer division
// would give 0. Over FRAMES frames that makes 2000 * 0.032 = 64 s.
constexpr double FRAME_SECONDS = FRAME / 16000.0;

// Returns wall time for FRAMES frames run one after another. Making the tone and wrapping the
// tensors are inside the timed span, so both sessions carry the same extra cost.
double seconds_for_frames(Ort::Session& session) {
    Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<float, FRAME> input{};
    // Recurrent state, zero before the first frame and then carried from frame to frame. The 128
    // elements must match state_shape: 2 * 1 * 64.
    std::array<float, 128> h{}, c{};
    int64_t sr = 16000;
    const std::array<int64_t, 2> input_shape{1, FRAME};
    const std::array<int64_t, 3> state_shape{2, 1, 64};
    const std::array<int64_t, 1> sr_shape{1};
    const char* input_names[] = {"input", "sr", "h", "c"};
    const char* output_names[] = {"output", "hn", "cn"};

    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) {
        // The sample index runs on across frames (frame 1 starts at sample 512), so the 180 Hz
        // tone has no phase jump at a frame boundary.
        for (std::size_t i = 0; i < FRAME; ++i)
            input[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 180.0f * static_cast<float>(f * FRAME + i) / 16000.0f);
        // These tensors borrow the arrays' memory instead of copying it, so the arrays must
        // outlive Run. The order must follow input_names: input, sr, h, c.
        std::array<Ort::Value, 4> inputs{
            Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), input_shape.data(), input_shape.size()),
            Ort::Value::CreateTensor<int64_t>(mem, &sr, 1, sr_shape.data(), sr_shape.size()),
            Ort::Value::CreateTensor<float>(mem, h.data(), h.size(), state_shape.data(), state_shape.size()),
            Ort::Value::CreateTensor<float>(mem, c.data(), c.size(), state_shape.data(), state_shape.size()),
        };
        auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), inputs.size(), output_names, 3);
        // Outputs 1 and 2 are hn and cn, by the order of output_names. They are copied out before
        // outputs is destroyed at the end of the iteration, and the next frame reads them as its h
        // and c.
        std::copy_n(outputs[1].GetTensorData<float>(), h.size(), h.begin());
        std::copy_n(outputs[2].GetTensorData<float>(), c.size(), c.begin());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    auto env = ql::onnx::OrtEnvironment::instance();
    if (!env) {
        std::fprintf(stderr, "%s\n", env.error().message.c_str());
        return 1;
    }
    auto session = (*env)->create_session(ql::onnx::embedded_silero_vad_model());
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().message.c_str());
        return 1;
    }
    Ort::SessionOptions plain;
    plain.SetIntraOpNumThreads(1);
    plain.SetInterOpNumThreads(1);
    plain.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_DISABLE_ALL);
    const auto model = ql::onnx::embedded_silero_vad_model();
    Ort::Session reference((*env)->env(), model.data(), model.size(), plain);

    // The returned time is dropped, so one-time costs of the session's first runs stay out of the
    // value measured below.
    seconds_for_frames(**session);  // warm-up
    const double audio = FRAMES * FRAME_SECONDS;
    // Below 1 means faster than real time: 0.64 s of computing for 64 s of audio gives 0.01.
    const double ref = seconds_for_frames(reference) / audio;
    const double value = seconds_for_frames(**session) / audio;
    ql::bench::print_bench("onnx.silero_frame_rtf", value, "rtf", ref);
    return 0;
}
