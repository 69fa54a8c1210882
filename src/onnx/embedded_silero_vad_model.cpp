#include "onnx/embedded_silero_vad_model.h"

// The model's bytes are assembled into read-only data of this object; the build names the
// file (QL_SILERO_VAD_MODEL_PATH) and rebuilds this object when it changes. Plain
// assembler data carries no sanitizer instrumentation, so the same symbols serve normal and
// sanitizer builds alike.
__asm__(
    "    .section .rodata.ql_silero_vad_legacy_onnx,\"a\",@progbits\n"
    "    .balign 16\n"
    "    .globl ql_silero_vad_legacy_onnx_start\n"
    "    .hidden ql_silero_vad_legacy_onnx_start\n"
    "ql_silero_vad_legacy_onnx_start:\n"
    "    .incbin \"" QL_SILERO_VAD_MODEL_PATH "\"\n"
    "    .globl ql_silero_vad_legacy_onnx_end\n"
    "    .hidden ql_silero_vad_legacy_onnx_end\n"
    "ql_silero_vad_legacy_onnx_end:\n"
    "    .previous\n");

extern "C" {
extern const std::byte ql_silero_vad_legacy_onnx_start[];
extern const std::byte ql_silero_vad_legacy_onnx_end[];
}

namespace ql::onnx {

std::span<const std::byte> embedded_silero_vad_model() {
    return {ql_silero_vad_legacy_onnx_start, ql_silero_vad_legacy_onnx_end};
}

}  // namespace ql::onnx
