// Cost of the capture processing chain per second of 48 kHz stereo microphone input, with
// every optional stage on, against a plain copy of the same blocks measured in the same run.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio_processing/audio_processing_flags.h"
#include "audio_processing/processing_chain.h"
#include "bench_line.h"
#include "common/log.h"
#include "cpu_time.h"

namespace {

class DiscardingState : public ql::audio_processing::CaptureRecordingState {
public:
    bool is_recording() const override { return true; }
    bool is_microphone_muted() const override { return false; }
    std::optional<double> get_recording_duration() const override { return 1.0; }
    std::optional<double> get_active_recording_duration() const override { return 1.0; }
    ql::Result<void> send_audio_chunk(ql::audio::AudioChunk chunk) override {
        samples_ += chunk.data.size();
        return {};
    }
    void report_error(ql::shared::AudioErrorKind) override {}
    std::size_t samples_ = 0;
};

// Speech-like test input: a few partials with a slow envelope, plus noise.
std::vector<float> make_input(std::size_t frames, std::uint32_t rate) {
    std::vector<float> out(frames * 2);
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double env = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
        const double v = env * (0.2 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                 0.1 * std::sin(2.0 * std::numbers::pi * 880.0 * t));
        out[2 * i] = static_cast<float>(v) + noise(gen);
        out[2 * i + 1] = static_cast<float>(v * 0.8) + noise(gen);
    }
    return out;
}

constexpr int PASSES = 3;

// Real-time factor of the chain on one stream, wall and processor time each the least of
// PASSES runs (so other load on the machine counts least); block = frames per callback.
ql::bench::Spent chain_rtf(std::uint32_t rate, std::size_t block_frames, double audio_seconds) {
    const std::size_t frames = static_cast<std::size_t>(rate * audio_seconds);
    const auto input = make_input(frames, rate);
    const std::size_t block = block_frames * 2;
    ql::bench::Spent best{1e300, 1e300};
    for (int pass = 0; pass < PASSES; ++pass) {
        auto state = std::make_shared<DiscardingState>();
        auto device = std::make_shared<ql::audio::AudioDevice>(ql::audio::AudioDevice{"Bench Microphone", ql::audio::AudioDeviceType::Input});
        auto context = ql::audio_processing::configure_stream_processing(device, state, rate, 2, ql::audio::DeviceType::Microphone);
        const auto spent = ql::bench::spent_on([&] {
            for (std::size_t at = 0; at + block <= input.size(); at += block)
                ql::audio_processing::process_captured_audio(*context, std::span(input).subspan(at, block));
        });
        if (state->samples_ == 0) std::abort();
        best = {std::min(best.wall_s, spent.wall_s / audio_seconds), std::min(best.cpu_s, spent.cpu_s / audio_seconds)};
    }
    return best;
}

// The plain reference: copy every block into a fresh vector, as a callback that only hands
// its samples on would.
ql::bench::Spent copy_rtf(std::uint32_t rate, std::size_t block_frames, double audio_seconds) {
    const std::size_t frames = static_cast<std::size_t>(rate * audio_seconds);
    const auto input = make_input(frames, rate);
    const std::size_t block = block_frames * 2;
    volatile float sink = 0.0f;
    ql::bench::Spent best{1e300, 1e300};
    for (int pass = 0; pass < PASSES; ++pass) {
        const auto spent = ql::bench::spent_on([&] {
            for (std::size_t at = 0; at + block <= input.size(); at += block) {
                std::vector<float> copy(input.begin() + static_cast<std::ptrdiff_t>(at),
                                        input.begin() + static_cast<std::ptrdiff_t>(at + block));
                sink = sink + copy[block / 2];
            }
        });
        best = {std::min(best.wall_s, spent.wall_s / audio_seconds), std::min(best.cpu_s, spent.cpu_s / audio_seconds)};
    }
    return best;
}

// The figure in wall time, with the goal, and in processor time beside it.
void print_chain(const std::string& name, const ql::bench::Spent& chain, const ql::bench::Spent& copy) {
    ql::bench::print_bench(name, chain.wall_s, "rtf", copy.wall_s, "<=0.005");
    ql::bench::print_bench(name + ".cpu", chain.cpu_s, "rtf", copy.cpu_s, "info");
}

}  // namespace

int main() {
    ql::log::set_max_level(ql::log::LevelFilter::Warn);
    (void)ql::audio_processing::set_audio_processing_flags(true, true, true);
    const double seconds = 60.0;

    const auto copy48 = copy_rtf(48000, 480, seconds);
    print_chain("chain.rtf", chain_rtf(48000, 480, seconds), copy48);

    // A device at 44.1 kHz adds the persistent resampler.
    print_chain("chain.rtf_44k1", chain_rtf(44100, 441, seconds), copy_rtf(44100, 441, seconds));

    // The same 48 kHz stream without the noise suppressor, to show what the rest costs.
    (void)ql::audio_processing::set_audio_processing_flags(std::nullopt, false, std::nullopt);
    print_chain("chain.rtf_without_suppressor", chain_rtf(48000, 480, seconds), copy48);
    return 0;
}
