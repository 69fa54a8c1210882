#pragma once
// A recording's audio as the offline recognition reads it, without ever holding the whole
// file: a first decode counts the frames and finds the mono peak, then a second decode hands
// the mono samples out piece by piece, down-mixed, scaled and clamped exactly as
// prepare_samples_for_recognition would do to the whole file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_files/audio_decoder.h"
#include "common/result.h"

namespace ql::retranscription {

// The mono samples of one decode, read front to back.
class MonoStream {
public:
    MonoStream(audio_files::AudioBlockDecoder decoder, std::uint16_t channels, float peak, std::uint64_t frames);

    // How many samples the whole stream gives (the first decode's count).
    std::uint64_t frames() const { return frames_; }

    // The next `count` samples (fewer only at the end); valid until the next call.
    std::span<const float> read(std::size_t count);

    // Everything not read yet at once, for detectors that take a whole buffer (short files).
    operator std::span<const float>();

private:
    bool pull_block();

    audio_files::AudioBlockDecoder decoder_;
    std::uint16_t channels_;
    float scale_;  // 1 unless the peak lies above full scale
    std::uint64_t frames_;
    std::vector<float> block_;
    std::vector<float> pending_;
    std::size_t consumed_ = 0;
};

struct StreamedAudio {
    std::shared_ptr<const audio_files::AudioBlockDecoder> source;  // the first decode, reopened to read
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
    double duration_seconds = 0.0;
    float peak = 0.0f;  // of the finite mono samples

    // The decode errors of decode_audio_file, "No audio samples decoded from file" included.
    static Result<StreamedAudio> scan(const std::string& path);

    Result<MonoStream> mono() const;
};

}  // namespace ql::retranscription
