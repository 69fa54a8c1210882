#pragma once
// What an import brings is checked against the catalogue entry it claims to be, before
// anything is installed: a file named like a 2 GB model but holding a few bytes is refused
// rather than shown as installed. Blocking file reads on the calling thread.

#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "model_download/catalogue.h"

namespace ql::model_download {

// Where the catalogue knows only the download's approximate size, the model's files may be
// this many times smaller (another packing, a quantised copy) but no smaller.
inline constexpr std::uint64_t IMPORT_SIZE_FLOOR_DIVISOR = 4;

// The least size an import of `spec` may have: the exact size, or the approximate one divided
// by IMPORT_SIZE_FLOOR_DIVISOR; 0 when the entry names no size.
std::uint64_t import_size_floor(const ModelSpec& spec);

// A picked archive: its first bytes are those of the format its name claims (a name of no
// supported format is left to the extractor's refusal), and it is not smaller than the floor.
Result<void> check_import_archive(const ModelSpec& spec, const std::filesystem::path& archive);

// A model's files as they are about to be installed (a picked folder, an unpacked archive's
// root, or the folder a GGUF file lies in): each required ONNX or GGUF file starts as one, and
// the required files together have the entry's exact size, or at least the floor.
Result<void> check_import_files(const ModelSpec& spec, const std::filesystem::path& dir);

// One picked GGUF file standing for the entry's one required file: its header, then its size.
Result<void> check_import_gguf(const ModelSpec& spec, const std::filesystem::path& file);

}  // namespace ql::model_download
