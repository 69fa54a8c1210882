#pragma once
// A loaded R-ARO model: the streaming transducer of the local streaming recogniser. Held
// through shared_ptr; each user makes its own stream on `recognizer`, which lives until the
// engine and every stream made on it are gone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/sherpa_onnx/sherpa_onnx_runtime.h"

namespace ql::transcription {

struct XAsrOnlineEngine {
    std::string name;  // the model name it was loaded under, e.g. "r-aro-480ms"
    std::shared_ptr<const platform::sherpa_onnx::OnlineRecognizer> recognizer;
    std::uint32_t sample_rate = 16000;
};

inline constexpr std::int32_t X_ASR_NUM_THREADS = 4;

// Builds the engine from a folder holding encoder.onnx, decoder.onnx, joiner.onnx and
// tokens.txt. Blocks for the model load.
Result<std::shared_ptr<XAsrOnlineEngine>> create_x_asr_recognizer(const std::filesystem::path& model_dir,
                                                                  const std::string& name);

// The four transducer files exist in the folder, examined in that order.
bool has_transducer_files(const std::filesystem::path& folder);

}  // namespace ql::transcription
