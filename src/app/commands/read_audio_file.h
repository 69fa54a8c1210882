#pragma once
// Hands the bytes of a file to a page. The reply is a JSON array of numbers, about four
// bytes of text and far more in memory per file byte, so files are capped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::app {

constexpr std::uintmax_t READ_AUDIO_FILE_MAX_BYTES = 16u * 1024u * 1024u;

// The whole file; "Failed to read audio file: {}" with the system's text, or with the cap
// when the file is larger. Blocking: runs on the blocking pool.
Result<std::vector<std::uint8_t>> read_audio_file(const std::string& file_path,
                                                  std::uintmax_t max_bytes = READ_AUDIO_FILE_MAX_BYTES);

}  // namespace ql::app
