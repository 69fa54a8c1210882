#pragma once
// AAC audio as the frames of one encode: encoded into an ADTS stream in memory, split at frame
// boundaries, and a run of whole frames put into an MP4 without re-encoding. Lets a
// recording's checkpoints be cut from encodes that overlap, so that their packets follow on
// one another as those of a single encoder would.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "persistence/ffmpeg/audio_encoder.h"

namespace ql::persistence {

inline constexpr std::uint32_t AAC_FRAME_SAMPLES = 1024;
// The delay of ffmpeg's AAC encoder: its first frame holds only the start of the audio's fade-in.
inline constexpr std::uint32_t AAC_PRIMING_SAMPLES = 1024;

// The frames of an ADTS stream, each with its header. Error (InvalidInput) at the first
// frame without the sync word or with a length running past the end.
Result<std::vector<std::string_view>> split_adts_frames(std::string_view stream);

// Samples (interleaved) to an ADTS stream with the settings of encode_audio. Blocking.
// Errors as encode_audio's.
Result<std::string> encode_adts(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels,
                                const EncodeOptions& options = {});

// Whole ADTS frames into an MP4 by stream copy. `priming_samples` > 0: the first frames hold
// that much encoder delay, which the file's edit list skips on playback. Blocking.
Result<void> mux_adts(std::string_view frames, std::uint32_t sample_rate, std::uint32_t priming_samples,
                      const std::filesystem::path& output, const EncodeOptions& options = {});

// The encoder delay that the edit list of a file's first audio track skips, in seconds; 0
// when it has none. Reads the first packet; blocking.
Result<double> leading_priming_seconds(const std::filesystem::path& file);

}  // namespace ql::persistence
