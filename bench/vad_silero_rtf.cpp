// Real-time factor of the voice-activity detector over 10 minutes of audio: compute time
// over audio time, through the whole processor (clamping, framing, the Silero session with its
// speech state machine). The reference is the bare model run over the same 480-sample frames
// (one intra-op thread) in the same process, so the ratio shows what the detector and its
// session settings add around the model.
#include <onnxruntime_cxx_api.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_line.h"
#include "cpu_time.h"
#include "common/log.h"
#include "onnx/embedded_silero_vad_model.h"
#include "onnx/ort_environment.h"
#include "vad/vad_processor.h"

namespace {

constexpr std::uint32_t RATE = 16000;
constexpr std::size_t SECONDS = 600;

// Alternating 4 s of voiced, speech-like sound and 3 s of faint noise.
std::vector<float> test_audio() {
    std::vector<float> x(SECONDS * RATE);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const bool voiced = std::fmod(t, 7.0) < 4.0;
        const double pitch = 120.0 + 30.0 * std::sin(2 * M_PI * 0.7 * t);
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
        float v = 0.002f * noise(rng);
        if (voiced) {
            for (int h = 1; h <= 8; ++h) v += static_cast<float>(0.12 / h * envelope * std::sin(2 * M_PI * pitch * h * t));
            v += 0.02f * noise(rng);
        }
        x[i] = v;
    }
    return x;
}

ql::bench::Spent bare_model_seconds(const std::vector<float>& audio) {
    auto env = ql::onnx::OrtEnvironment::instance();
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    const auto model = ql::onnx::embedded_silero_vad_model();
    Ort::Session session((*env)->env(), model.data(), model.size(), options);
    Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<float, 128> h{}, c{};
    int64_t sr = RATE;
    const std::array<int64_t, 2> input_shape{1, 480};
    const std::array<int64_t, 3> state_shape{2, 1, 64};
    const std::array<int64_t, 1> sr_shape{1};
    const char* in_names[] = {"input", "sr", "h", "c"};
    const char* out_names[] = {"output", "hn", "cn"};
    return ql::bench::spent_on([&] {
        for (std::size_t at = 0; at + 480 <= audio.size(); at += 480) {
            std::array<Ort::Value, 4> inputs{
                Ort::Value::CreateTensor<float>(mem, const_cast<float*>(audio.data() + at), 480, input_shape.data(), 2),
                Ort::Value::CreateTensor<int64_t>(mem, &sr, 1, sr_shape.data(), 1),
                Ort::Value::CreateTensor<float>(mem, h.data(), h.size(), state_shape.data(), 3),
                Ort::Value::CreateTensor<float>(mem, c.data(), c.size(), state_shape.data(), 3),
            };
            auto out = session.Run(Ort::RunOptions{nullptr}, in_names, inputs.data(), 4, out_names, 3);
            std::copy_n(out[1].GetTensorData<float>(), 128, h.begin());
            std::copy_n(out[2].GetTensorData<float>(), 128, c.begin());
        }
    });
}

// Best of `passes` runs of a detector over the audio (wall and processor time each the least of
// the passes), in seconds; `threads` = 0 takes the detector as the program builds it.
ql::bench::Spent detector_seconds(const std::vector<float>& audio, int threads, int passes, std::size_t* segments) {
    ql::bench::Spent best{1e300, 1e300};
    for (int pass = 0; pass < passes; ++pass) {
        auto vad = threads == 0 ? ql::vad::VadProcessor::create(RATE, 800, 0.35f, 0.25f)
                                : [&]() -> ql::Result<ql::vad::VadProcessor> {
                                      auto model = ql::vad::create_silero_model(RATE, threads);
                                      if (!model) return std::move(model).error();
                                      return ql::vad::VadProcessor::create(RATE, 800, 0.35f, 0.25f, std::move(*model));
                                  }();
        if (!vad) {
            std::fprintf(stderr, "%s\n", vad.error().message.c_str());
            std::exit(1);
        }
        std::size_t found = 0;
        const auto spent = ql::bench::spent_on([&] {
            for (std::size_t at = 0; at < audio.size(); at += 9600) {  // 600 ms blocks, as the pipeline feeds it
                auto got = vad->process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(9600, audio.size() - at)));
                if (!got) std::exit(1);
                found += got->size();
            }
            if (auto rest = vad->flush()) found += rest->size();
        });
        best = {std::min(best.wall_s, spent.wall_s), std::min(best.cpu_s, spent.cpu_s)};
        if (segments) *segments = found;
    }
    return best;
}

}  // namespace

int main() {
    ql::log::set_max_level(ql::log::LevelFilter::Warn);
    const auto audio = test_audio();
    // Fastest of three passes each, so other load on the machine counts least.
    double ref = 1e300, ref_cpu = 1e300;
    for (int pass = 0; pass < 3; ++pass) {
        const auto spent = bare_model_seconds(audio);
        ref = std::min(ref, spent.wall_s);
        ref_cpu = std::min(ref_cpu, spent.cpu_s);
    }
    ref /= SECONDS;
    ref_cpu /= SECONDS;

    // The session's intra-op thread count, measured: a 480-sample frame is too small work for
    // a thread pool to pay for its hand-offs.
    for (int threads : {1, 2, 4}) {
        const double t = detector_seconds(audio, threads, 3, nullptr).wall_s;
        ql::bench::print_bench("vad.rtf_intra_op_threads_" + std::to_string(threads), t / SECONDS, "rtf", ref);
    }

    std::size_t segments = 0;
    const auto value = detector_seconds(audio, 0, 3, &segments);
    ql::bench::print_bench("vad.rtf", value.wall_s / SECONDS, "rtf", ref, "<=0.005");
    // The same in processor time (every thread of the process), against the bare model's.
    ql::bench::print_bench("vad.rtf.cpu", value.cpu_s / SECONDS, "rtf", ref_cpu, "info");
    std::fprintf(stderr, "segments found: %zu\n", segments);
    return 0;
}
