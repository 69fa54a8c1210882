#pragma once
// Several audio files joined end to end into one with ffmpeg: each input is decoded on its own,
// cut to the length it holds of its recording, and the concat filter joins the samples for one
// encode to AAC-LC at 192 kbit/s, as the recorder encodes: 48 kHz mono, or the rate and channel
// count of inputs that are all AAC of one shape. A stream copy of separate encodes would keep
// each one's encoder delay and end padding at every join.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"
#include "runtime/cancel_flag.h"

namespace ql::audio_files {

struct JoinInput {
    JoinInput(std::filesystem::path file, std::uint64_t keep = 0) : path(std::move(file)), keep_samples(keep) {}
    std::filesystem::path path;
    // The samples (per channel, at the file's own rate) that are recorded audio; the decoder's
    // samples after them are the encoder's padding and are dropped. 0: all of them.
    std::uint64_t keep_samples = 0;
};

struct JoinShape {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
};

// The ffmpeg arguments of the join of `inputs` (their paths as given) into `output`.
std::vector<std::string> join_arguments(const std::vector<JoinInput>& inputs, const std::string& output,
                                        const JoinShape& shape = {});

// Blocking: waits for ffmpeg. Errors: "FFmpeg not found. Please install FFmpeg to merge
// recordings.", the system's text for an input that does not resolve (before anything is
// written), "FFmpeg concat failed: <ffmpeg's last line>", "Merged audio file was not created:
// <output>"; ErrorKind::Cancelled once `cancel` is set (ffmpeg is killed and waited for).
Result<void> concat_audio_with_ffmpeg(const std::vector<JoinInput>& inputs, const std::filesystem::path& output,
                                      const persistence::FfmpegLocator& ffmpeg = {},
                                      std::optional<runtime::CancelFlag> cancel = {});

}  // namespace ql::audio_files
