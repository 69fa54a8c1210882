#pragma once
// The process-wide slots of the loaded local speech engines and their names. Each slot has
// its own lock, held only for a copy, a test or a swap; code that needs an engine slot and
// its name slot takes the engine slot first. Only model loading fills them; the core's
// "unload all" empties them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "transcription/sherpa_onnx_engine.h"
#include "transcription/x_asr_engine.h"

namespace ql::transcription {

// The shared handle in SHERPA_ENGINE, or "Model not loaded.".
Result<std::shared_ptr<SherpaOnnxEngine>> loaded_sherpa_engine();
// X_ASR_ENGINE holds an engine (SHERPA_ENGINE does not count).
bool is_x_asr_loaded();
// The shared handle in X_ASR_ENGINE, or "R-ARO model not loaded.".
Result<std::shared_ptr<XAsrOnlineEngine>> loaded_x_asr_engine();

std::optional<std::string> current_asr_model();
std::optional<std::string> current_asr_language();
std::optional<std::string> current_x_asr_model();

// Writers for model loading: engine slot first, then the names.
void store_sherpa_engine(std::shared_ptr<SherpaOnnxEngine> engine, std::string model, std::string language);
void store_x_asr_engine(std::shared_ptr<XAsrOnlineEngine> engine, std::string model);

// Empties both engine slots, taking each name out when its engine was there, and the
// language slot; answers the names taken out, offline first. An engine taken out ends when
// its last other holder lets it go.
std::vector<std::string> release_local_recognizers();

}  // namespace ql::transcription
