#pragma once
// Raw 32-bit float samples to a compressed MP4 (AAC) file, by ffmpeg reading them from its
// standard input.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"
#include "runtime/cancel_flag.h"

namespace ql::persistence {

struct EncodeOptions {
    FfmpegLocator ffmpeg{};                       // empty: FFMPEG_PATH
    std::optional<runtime::CancelFlag> cancel{};  // kills the child
};

// The nineteen arguments after the program: input format, rate, channels, codec, bit rate,
// profile, "+faststart", the mp4 container and the output. No "-y".
std::vector<std::string> encode_arguments(std::uint32_t sample_rate, std::uint16_t channels, const std::string& output);

// The output argument: the short form of the folder joined with the file name.
std::string output_argument(const std::filesystem::path& output);

// Blocking: returns when the child has ended. Interleaved samples, written unchanged (the
// little-endian in-memory form). Errors: "No audio data provided for encoding" (before any
// ffmpeg search), "FFmpeg not found. Please install FFmpeg to save recordings.",
// "Failed to spawn FFmpeg process: …", "FFmpeg process failed with status: exit code: N".
Result<void> encode_audio(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels,
                          const std::filesystem::path& output, const EncodeOptions& options = {});

}  // namespace ql::persistence
