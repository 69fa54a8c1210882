#pragma once
// Whole audio files to interleaved 32-bit float samples. webm, mkv and wma files are first
// converted by the ffmpeg executable into a temporary 16-bit WAV, which is decoded instead.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"

namespace ql::audio_files {

struct DecodedAudio {
    std::vector<float> samples;  // interleaved, full scale ±1.0
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    double duration_seconds = 0.0;  // (samples / channels) / sample_rate
};

struct DecodeOptions {
    persistence::FfmpegLocator ffmpeg{};              // empty: FFMPEG_PATH
    std::optional<std::filesystem::path> temp_dir{};  // empty: temporary_folder()
    // Frames are counted and the samples dropped: for callers that want the length only.
    bool count_only = false;
};

// The first audio track whose codec is identified. The decoded buffers decide rate and
// channel count over the metadata; a later buffer in another format is converted to the
// first one's. Errors are single texts (see the decoder's table: open, probe, track, rate,
// decoder, nothing decoded, and the pre-conversion's). Blocking.
Result<DecodedAudio> decode_audio_file(const std::string& path, const DecodeOptions& options = {});

// True for the extensions (any letter case) that go through the ffmpeg pre-conversion.
bool needs_preconversion(const std::string& extension);

}  // namespace ql::audio_files
