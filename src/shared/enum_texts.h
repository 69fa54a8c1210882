#pragma once
// Texts of the shared enumerations, as log lines and messages write them, and the
// recognition error with its display texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ql::shared {

// Kind of a capture source.
enum class DeviceType { Microphone, System };
// Device kind of the device monitor and its events.
enum class MonitorDeviceType { Microphone, SystemAudio };

std::string_view to_string(DeviceType t);         // "Microphone", "System"
std::string_view to_string(MonitorDeviceType t);  // "Microphone", "SystemAudio"
// Exact comparison with the two texts; none for any other text.
std::optional<MonitorDeviceType> parse_monitor_device_type(std::string_view text);

// The capture back-end setting's single value on this platform.
inline constexpr std::string_view CAPTURE_BACKEND_TEXT = "ScreenCaptureKit";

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
    };
    struct UnsupportedLanguage {
        std::string code;
    };
    std::variant<ModelNotLoaded, AudioTooShort, EngineFailed, UnsupportedLanguage> value;

    std::string to_string() const;
};

}  // namespace ql::shared
