#pragma once
// How much of a recording's audio file is recorded audio: what the file decodes to, less the
// encoder's padding after the last sample when the recording's metadata.json states its length.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "persistence/ffmpeg/ffmpeg_location.h"

namespace ql::audio_files {

// The most an AAC encoder leaves after the last sample: its last frame's rest and one more
// frame. A stated length shorter than the decoded one by more than this is not padding, and
// no audio is dropped for it.
inline constexpr std::uint64_t MAX_END_PADDING_SAMPLES = 2 * 1024;

struct RecordedLength {
    std::uint64_t samples = 0;  // per channel
    std::uint32_t sample_rate = 0;
    double seconds() const { return static_cast<double>(samples) / sample_rate; }
};

// metadata.json's duration_seconds in `folder`, when it is a number.
std::optional<double> metadata_duration_seconds(const std::filesystem::path& folder);

// The decoded length of `audio`, cut to metadata.json's duration_seconds (rounded to a sample)
// where that lies within MAX_END_PADDING_SAMPLES below it. nullopt when the file does not
// decode. Decodes the whole file (counting only); blocking.
std::optional<RecordedLength> recorded_length(const std::filesystem::path& folder, const std::filesystem::path& audio,
                                              const persistence::FfmpegLocator& ffmpeg = {});

}  // namespace ql::audio_files
