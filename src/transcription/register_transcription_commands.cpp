#include "transcription/register_transcription_commands.h"

#include "dispatch/core_services.h"
#include "dispatch/registry.h"
#include "shared/text_utils.h"
#include "llama_sidecar/model_loading_events.h"
#include "transcription/engine_slots.h"
#include "transcription/model_backends.h"
#include "transcription/model_catalogue.h"
#include "transcription/model_loading.h"
#include "transcription/transcription_status.h"
#include "model_download/models_directory.h"

namespace ql::transcription {

void register_transcription_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    r.bind("sherpa_onnx_init", []() -> Result<void> { return {}; });
    // The catalogue walks the models folder and a load reads model files: both block.
    r.bind("sherpa_onnx_get_models",
           []() -> Result<std::vector<nlohmann::ordered_json>> { return asr_model_catalogue(); }, RunOn::Blocking);
    r.bind("sherpa_onnx_load_model", [](std::string model_name) { return load_asr_model(model_name); },
           RunOn::Blocking);
    r.bind("sherpa_onnx_is_model_loaded", []() -> Result<bool> { return is_engine_ready(); });
    r.bind("sherpa_onnx_get_current_model", []() -> Result<std::optional<std::string>> {
        auto engine = loaded_sherpa_engine();
        if (!engine) return std::optional<std::string>{};
        return std::optional<std::string>((*engine)->model_name());
    });
    r.bind("sherpa_onnx_get_models_directory",
           []() -> Result<std::string> { return shared::utf8_lossy(model_download::current_models_dir().string()); });
    r.bind("set_models_directory_custom", [](std::string dir) { return model_download::set_models_directory_custom(dir); });
    r.bind("clear_all_model_backends", &clear_all_model_backends);
    r.bind("get_transcription_status", &get_transcription_status);

    dispatch::CoreServices services;
    services.release_local_recognizers = [] { return release_local_recognizers(); };
    services.emit_model_unloaded = [](const std::string& model) {
        llama_sidecar::emit_model_loading(model, "unloaded", std::nullopt, std::string("manual"));
    };
    dispatch::set_core_services(std::move(services));
}

}  // namespace ql::transcription
