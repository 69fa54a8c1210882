#pragma once
// The length of an audio file from its container's headers, without decoding.

#include <string>

#include "common/result.h"

namespace ql::audio_files {

// Seconds of the first track whose codec is identified. Errors (one text each):
// "Failed to open audio file: …", "Failed to probe audio format: …",
// "No audio track found in file", "Unknown sample rate", "Frame count not available in metadata".
// Blocking (file reads).
Result<double> get_audio_duration(const std::string& path);

}  // namespace ql::audio_files
