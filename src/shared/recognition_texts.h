#pragma once
// Display names of the recognition engines and the recognition error with its texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace ql::shared {

// Display names of the recognition engines.
inline constexpr std::string_view XASR_PROVIDER_NAME = "r-aro";
inline constexpr std::string_view REMOTE_ASR_STREAMING_PROVIDER_NAME = "Remote ASR Streaming";
inline constexpr std::string_view REMOTE_ASR_PROVIDER_NAME = "Remote ASR";
inline constexpr std::string_view SHERPA_ONNX_PROVIDER_NAME = "Sherpa-ONNX (local)";

// The recognition error of the engines.
struct TranscriptionError {
    struct ModelNotLoaded {};
    struct AudioTooShort {
        std::uint64_t samples = 0;
        std::uint64_t minimum = 0;
    };
    struct EngineFailed {
        std::string message;
        std::optional<Message> key{};  // the message as a key, when it has one
    };
    struct UnsupportedLanguage {
        std::string code;
    };
    std::variant<ModelNotLoaded, AudioTooShort, EngineFailed, UnsupportedLanguage> value;

    std::string to_string() const;
    // The same text as an error whose key pages translate, the engine's own message nested.
    Error to_error(ErrorKind kind = ErrorKind::Internal) const;
};

}  // namespace ql::shared
