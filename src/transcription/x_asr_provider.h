#pragma once
// The R-ARO engine as a provider. Live recognition reaches the engine through the live
// task's own streaming loop (provider_cast), so transcribe refuses; whole WAV files are
// recognised through a fresh stream.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "transcription/transcription_provider.h"
#include "transcription/x_asr_engine.h"

namespace ql::transcription {

// Aligned by the live task on a model switch; no line is numbered from it.
inline std::atomic<std::uint64_t> X_ASR_SEQUENCE_COUNTER{0};

// Stores 0 in X_ASR_SEQUENCE_COUNTER.
void reset_x_asr_sequence_counter();

class XAsrProvider : public TranscriptionProvider {
public:
    XAsrProvider(std::string model, std::shared_ptr<XAsrOnlineEngine> engine)
        : model_(std::move(model)), engine_(std::move(engine)) {}

    // Always "R-ARO uses streaming mode, not chunk-based transcribe()".
    TranscribeOutcome transcribe(std::vector<float> samples, std::optional<std::string> language) override;
    bool is_available() override { return true; }
    std::string current_model() override { return model_; }
    std::string_view name() const override;
    std::any as_any() override { return this; }

    const std::string& model() const { return model_; }
    const std::shared_ptr<XAsrOnlineEngine>& engine() const { return engine_; }

    // Recognises a 16-bit PCM WAV file through a fresh stream: half a second of silence
    // before and after, one-second feeds at the file's own rate, input finished, drained.
    // The text comes back untrimmed (empty when the runtime gives none). Blocks.
    Result<std::string> transcribe_wav_file(const std::filesystem::path& path) const;

private:
    std::string model_;
    std::shared_ptr<XAsrOnlineEngine> engine_;
};

// Sample rates a WAV file may declare; any other is refused as a broken header.
inline constexpr std::uint32_t MIN_WAV_SAMPLE_RATE = 1'000;
inline constexpr std::uint32_t MAX_WAV_SAMPLE_RATE = 384'000;

// The mono samples of a 16-bit PCM WAV file's bytes (frames averaged over the channels)
// and its sample rate. Errors carry the texts transcribe_wav_file fails with.
struct WavSamples {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};
Result<WavSamples> decode_pcm16_wav(std::string_view bytes);

}  // namespace ql::transcription
