#pragma once
// A loaded SenseVoice model of the local offline recogniser, and the helpers both local
// engines share. Engines are immutable once built and held through shared_ptr; the
// recogniser is destroyed when the last holder lets go.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/sherpa_onnx/sherpa_onnx_runtime.h"

namespace ql::transcription {

inline constexpr std::uint32_t ASR_SAMPLE_RATE = 16000;

class SherpaOnnxEngine {
public:
    SherpaOnnxEngine(std::filesystem::path model_dir, std::string model_name,
                     std::shared_ptr<platform::sherpa_onnx::OfflineRecognizer> recognizer)
        : model_dir_(std::move(model_dir)), model_name_(std::move(model_name)), recognizer_(std::move(recognizer)) {}

    const std::filesystem::path& model_dir() const { return model_dir_; }
    const std::string& model_name() const { return model_name_; }

    // One recognition pass over 16 kHz samples: the trimmed "text" of the result, or none
    // when the runtime gives no readable result. Passes of one engine run one at a time, in
    // arrival order; the lock is held from stream creation to destruction only. Blocks.
    std::optional<std::string> recognize(std::span<const float> samples) const;

private:
    std::filesystem::path model_dir_;
    std::string model_name_;
    std::shared_ptr<platform::sherpa_onnx::OfflineRecognizer> recognizer_;
    mutable std::mutex recognizer_mutex_;
};

// Builds the engine from a folder holding model.onnx and tokens.txt. Language none: the
// effective recognition language, "auto" when none or empty. Blocks for the model load.
Result<std::shared_ptr<SherpaOnnxEngine>> create_sense_voice_recognizer(
    const std::filesystem::path& model_dir, const std::string& model_name,
    std::optional<std::string> language = std::nullopt);

// model.onnx and tokens.txt both exist in the folder (as files or folders).
bool has_sense_voice_files(const std::filesystem::path& folder);

// The path without a leading Windows verbatim prefix "\\?\" (texts longer than 3 characters
// only); invalid UTF-8 in the path becomes U+FFFD.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The member "text" of a runtime result; none for no result, text that is not JSON, or no
// string "text".
std::optional<std::string> result_text(const std::optional<std::string>& result_json);

}  // namespace ql::transcription
