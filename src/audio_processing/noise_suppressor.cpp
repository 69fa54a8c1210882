#include "audio_processing/noise_suppressor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <speex/speex_preprocess.h>

#include "common/log.h"

namespace ql::audio_processing {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::audio_processing";
constexpr std::uint32_t SUPPRESSOR_RATE = 48000;
// The preprocessor works on 16-bit samples; the chain's floats are scaled into that range and
// back, or it would take full-scale speech for near-silence.
constexpr float INT16_SCALE = 32768.0f;

struct PreprocessDeleter {
    void operator()(SpeexPreprocessState* s) const noexcept { speex_preprocess_state_destroy(s); }
};
using PreprocessPtr = std::unique_ptr<SpeexPreprocessState, PreprocessDeleter>;

// std::round of the scaled sample, clamped to 16 bits, without a library call per sample:
// clamping first gives the same result (a value between 32767 and 32767.5 rounds to 32767 in
// both orders), and v - trunc(v) is exact for every float, so ties round away from zero as
// std::round does.
std::int16_t to_int16(float x) {
    if (std::isnan(x)) return 0;
    const float v = std::clamp(x * INT16_SCALE, -32768.0f, 32767.0f);
    int i = static_cast<int>(v);
    const float rest = v - static_cast<float>(i);
    if (rest >= 0.5f) ++i;
    else if (rest <= -0.5f) --i;
    return static_cast<std::int16_t>(i);
}
}  // namespace

struct NoiseSuppressor::Engine {
    PreprocessPtr state;
    std::array<spx_int16_t, NOISE_SUPPRESSOR_FRAME_SIZE> frame{};
};

NoiseSuppressor::NoiseSuppressor(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {
    pending_.reserve(2 * NOISE_SUPPRESSOR_FRAME_SIZE);
}
NoiseSuppressor::NoiseSuppressor(NoiseSuppressor&&) noexcept = default;
NoiseSuppressor& NoiseSuppressor::operator=(NoiseSuppressor&&) noexcept = default;
NoiseSuppressor::~NoiseSuppressor() = default;

Result<NoiseSuppressor> init_rnnoise(std::uint32_t sample_rate) {
    if (sample_rate != SUPPRESSOR_RATE) {
        return Error{ErrorKind::InvalidInput,
                     fmt::format("Noise suppression requires 48kHz sample rate, got {}Hz", sample_rate)};
    }
    log_info(LOG_TARGET, "Initializing RNNoise noise suppression (frame size: {} samples, 10ms @ 48kHz)",
             NOISE_SUPPRESSOR_FRAME_SIZE);
    PreprocessPtr state{speex_preprocess_state_init(static_cast<int>(NOISE_SUPPRESSOR_FRAME_SIZE),
                                                    static_cast<int>(SUPPRESSOR_RATE))};
    if (!state) return Error{ErrorKind::Internal, "noise suppressor state could not be created"};
    // Only denoising: level belongs to other stages (voice detection is off by default).
    int on = 1, off = 0;
    speex_preprocess_ctl(state.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state.get(), SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state.get(), SPEEX_PREPROCESS_SET_DEREVERB, &off);
    auto engine = std::make_unique<NoiseSuppressor::Engine>();
    engine->state = std::move(state);
    return NoiseSuppressor{std::move(engine)};
}

std::vector<float> denoise_frames(NoiseSuppressor& suppressor, std::span<const float> samples) {
    if (samples.empty()) return {};
    auto& pending = suppressor.pending_;
    pending.insert(pending.end(), samples.begin(), samples.end());

    const std::size_t frames = pending.size() / NOISE_SUPPRESSOR_FRAME_SIZE;
    std::vector<float> out(frames * NOISE_SUPPRESSOR_FRAME_SIZE);
    auto& frame = suppressor.engine_->frame;
    for (std::size_t f = 0; f < frames; ++f) {
        const float* in = pending.data() + f * NOISE_SUPPRESSOR_FRAME_SIZE;
        float* to = out.data() + f * NOISE_SUPPRESSOR_FRAME_SIZE;
        for (std::size_t i = 0; i < NOISE_SUPPRESSOR_FRAME_SIZE; ++i) frame[i] = to_int16(in[i]);
        speex_preprocess_run(suppressor.engine_->state.get(), frame.data());
        for (std::size_t i = 0; i < NOISE_SUPPRESSOR_FRAME_SIZE; ++i) to[i] = static_cast<float>(frame[i]) / INT16_SCALE;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frames * NOISE_SUPPRESSOR_FRAME_SIZE));
    return out;
}

}  // namespace ql::audio_processing
