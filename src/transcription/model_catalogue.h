#pragma once
// The fixed catalogue of the four speech models with their status at the moment of asking,
// and the lookup of a local model's folder inside the models folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::transcription {

inline constexpr std::string_view SENSE_VOICE_DIR_NAMES[] = {
    "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17", "sense-voice"};
inline constexpr std::string_view X_ASR_DIR_PREFIXES[] = {
    "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en-punct",
    "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en"};

// sense-voice, qwen3-asr-remote, qwen3-asr-remote-streaming, r-aro-480ms, in that order.
// Never fails; walks the models folder and reads each engine slot once.
std::vector<nlohmann::ordered_json> asr_model_catalogue();

std::optional<std::filesystem::path> find_sense_voice_model_dir();
std::optional<std::filesystem::path> find_x_asr_model_dir();
// The folder `name` inside `models_dir` when it holds a SenseVoice model, else the first
// SenseVoice model folder of the listing. `name` must be one plain path component.
std::optional<std::filesystem::path> find_named_model_dir(const std::filesystem::path& models_dir,
                                                          const std::string& name);

// A non-empty name without separators that is neither "." nor "..".
bool is_plain_path_component(std::string_view name);

}  // namespace ql::transcription
