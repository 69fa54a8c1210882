#pragma once
// Hands the bytes of a file to a page. Only files the application owns or the user chose
// are read: a regular file, after resolving links, inside the recordings folder or the
// application data folder, or returned by a file dialog in this run. The reply is a JSON
// array of numbers, about four bytes of text and far more in memory per file byte, so
// files are capped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::app {

constexpr std::uintmax_t READ_AUDIO_FILE_MAX_BYTES = 16u * 1024u * 1024u;

// The folders whose files may be read: the recordings folder and the app data folder.
std::vector<std::filesystem::path> readable_audio_folders();

// The whole file; "Failed to read audio file: access denied: {path}" for a file outside
// the allowed places, "Failed to read audio file: {}" with the system's text, or with the
// cap when the file is larger. Blocking: runs on the blocking pool.
Result<std::vector<std::uint8_t>> read_audio_file(const std::string& file_path,
                                                  std::uintmax_t max_bytes = READ_AUDIO_FILE_MAX_BYTES);

}  // namespace ql::app
