#pragma once
// The Silero voice-activity model (the legacy form: inputs `input` [1, N] float, `sr` int64,
// `h` and `c` [2, 1, 64] float), built into the program so it is always there.

#include <cstddef>
#include <span>

namespace ql::onnx {

// The model file's bytes, valid for the whole life of the process.
std::span<const std::byte> embedded_silero_vad_model();

}  // namespace ql::onnx
