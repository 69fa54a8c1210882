// Cost of the mixing pipeline per second of captured audio (two sources at 48 kHz, 10 ms
// chunks, as capture delivers them): ring buffers, mixing, the detector at 16 kHz, and the
// saver copy. The reference is the detector alone over the same mixed audio, measured in the
// same run; the difference is what mixing and routing add. Both use a one-thread model session,
// so that the model's own thread pool (and the machine's other load) does not blur the
// difference.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio_pipeline/audio_pipeline.h"
#include "bench_line.h"
#include "common/log.h"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t SECONDS = 120;
constexpr std::size_t CHUNK = 480;

std::vector<float> tone(double hz, double level) {
    std::vector<float> x(SECONDS * RATE);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const bool on = std::fmod(t, 5.0) < 3.0;
        x[i] = on ? static_cast<float>(level * std::sin(2 * M_PI * hz * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t))) : 0.0f;
    }
    return x;
}

}  // namespace

int main() {
    using namespace ql::audio;
    ql::log::set_max_level(ql::log::LevelFilter::Warn);
    const auto mic = tone(180, 0.3), sys = tone(240, 0.2);

    const ql::audio_pipeline::VadFactory one_thread_vad = [](std::uint32_t rate) -> ql::Result<ql::vad::VadProcessor> {
        auto model = ql::vad::create_silero_model(16000, 1);
        if (!model) return std::move(model).error();
        return ql::vad::VadProcessor::create(rate, ql::audio_pipeline::PIPELINE_VAD_REDEMPTION_MS, ql::audio_pipeline::PIPELINE_VAD_POSITIVE,
                                             ql::audio_pipeline::PIPELINE_VAD_NEGATIVE, std::move(*model));
    };
    std::vector<float> mixed(mic.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = mic[i] + sys[i];

    // The fastest of three passes each, alternating, so other load on the machine counts least.
    double pipeline_s = 1e300, vad_s = 1e300;
    for (int pass = 0; pass < 3; ++pass) {
      {
        auto [ctx, crx] = ql::runtime::make_channel<AudioChunk>();
        auto [stx, srx] = ql::runtime::make_channel<AudioChunk>();
        ql::audio_pipeline::PipelineConfig config;
        config.consumer = std::make_shared<ql::audio_pipeline::ConsumerSlot>();
        config.consumer->sender.emplace(std::move(ctx));
        config.saver.emplace(std::move(stx));
        config.make_vad = one_thread_vad;
        auto pipeline = ql::audio_pipeline::AudioPipeline::create(std::move(config));
        if (!pipeline) {
            std::fprintf(stderr, "%s\n", pipeline.error().message.c_str());
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t id = 0;
        for (std::size_t at = 0; at < mic.size(); at += CHUNK, ++id) {
            const double ts = static_cast<double>(at) / RATE;
            (*pipeline)->handle(AudioChunk{std::vector<float>(mic.begin() + at, mic.begin() + at + CHUNK), ts, id,
                                           RATE, DeviceType::Microphone});
            (*pipeline)->handle(AudioChunk{std::vector<float>(sys.begin() + at, sys.begin() + at + CHUNK), ts, id,
                                           RATE, DeviceType::System});
            if (id % 100 == 0) {  // the saver and the consumer drain as they would
                while (srx.try_receive().has_value()) {}
                while (crx.try_receive().has_value()) {}
            }
        }
        (*pipeline)->finish();
        pipeline_s = std::min(pipeline_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }  // the pipeline's session is gone before the reference runs

        auto vad = one_thread_vad(RATE);
        const auto vad_start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < mixed.size(); at += 28800)
            (void)vad->process(std::span<const float>(mixed).subspan(at, std::min<std::size_t>(28800, mixed.size() - at)));
        (void)vad->flush();
        vad_s = std::min(vad_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - vad_start).count());
    }

    ql::bench::print_bench("mixing.pipeline_ms_per_audio_s", pipeline_s * 1000.0 / SECONDS, "ms",
                           vad_s * 1000.0 / SECONDS);
    ql::bench::print_bench("mixing.overhead_ms_per_audio_s", (pipeline_s - vad_s) * 1000.0 / SECONDS, "ms");
    return 0;
}
