// Cost of the capture processing chain per second of 48 kHz stereo microphone input, with
// every optional stage on, against a plain copy of the same blocks measured in the same run.

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio_processing/audio_processing_flags.h"
#include "audio_processing/processing_chain.h"
#include "bench_line.h"
#include "common/log.h"

namespace {

using Clock = std::chrono::steady_clock;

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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Real-time factor of the chain on one stream; block = frames per callback.
double chain_rtf(std::uint32_t rate, std::size_t block_frames, double audio_seconds) {
    const std::size_t frames = static_cast<std::size_t>(rate * audio_seconds);
    const auto input = make_input(frames, rate);
    auto state = std::make_shared<DiscardingState>();
    auto device = std::make_shared<ql::audio::AudioDevice>(ql::audio::AudioDevice{"Bench Microphone", ql::audio::AudioDeviceType::Input});
    auto context = ql::audio_processing::configure_stream_processing(device, state, rate, 2, ql::audio::DeviceType::Microphone);
    const std::size_t block = block_frames * 2;
    const auto start = Clock::now();
    for (std::size_t at = 0; at + block <= input.size(); at += block)
        ql::audio_processing::process_captured_audio(*context, std::span(input).subspan(at, block));
    const double elapsed = seconds_since(start);
    if (state->samples_ == 0) std::abort();
    return elapsed / audio_seconds;
}

// The plain reference: copy every block into a fresh vector, as a callback that only hands
// its samples on would.
double copy_rtf(std::uint32_t rate, std::size_t block_frames, double audio_seconds) {
    const std::size_t frames = static_cast<std::size_t>(rate * audio_seconds);
    const auto input = make_input(frames, rate);
    const std::size_t block = block_frames * 2;
    volatile float sink = 0.0f;
    const auto start = Clock::now();
    for (std::size_t at = 0; at + block <= input.size(); at += block) {
        std::vector<float> copy(input.begin() + static_cast<std::ptrdiff_t>(at),
                                input.begin() + static_cast<std::ptrdiff_t>(at + block));
        sink = sink + copy[block / 2];
    }
    return seconds_since(start) / audio_seconds;
}

}  // namespace

int main() {
    ql::log::set_max_level(ql::log::LevelFilter::Warn);
    (void)ql::audio_processing::set_audio_processing_flags(true, true, true);
    const double seconds = 60.0;

    const double copy48 = copy_rtf(48000, 480, seconds);
    const double chain48 = chain_rtf(48000, 480, seconds);
    ql::bench::print_bench("chain.rtf", chain48, "rtf", copy48, "<=0.005");

    // A device at 44.1 kHz adds the persistent resampler.
    const double copy44 = copy_rtf(44100, 441, seconds);
    const double chain44 = chain_rtf(44100, 441, seconds);
    ql::bench::print_bench("chain.rtf_44k1", chain44, "rtf", copy44, "<=0.005");

    // The same 48 kHz stream without the noise suppressor, to show what the rest costs.
    (void)ql::audio_processing::set_audio_processing_flags(std::nullopt, false, std::nullopt);
    const double chain48_plain = chain_rtf(48000, 480, seconds);
    ql::bench::print_bench("chain.rtf_without_suppressor", chain48_plain, "rtf", copy48, "<=0.005");
    return 0;
}
