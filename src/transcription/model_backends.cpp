#include "transcription/model_backends.h"

#include <string>
#include <vector>

#include "common/log.h"
#include "dispatch/core_services.h"

namespace ql::transcription {

Result<void> clear_all_model_backends() {
    const auto services = dispatch::core_services();
    // The events go out only after every recogniser lock has been released.
    const std::vector<std::string> unloaded = services->release_local_recognizers();
    for (const auto& model : unloaded) services->emit_model_unloaded(model);
    services->unload_opus_engines();
    services->stop_llama_helper();
    log_info("app_lib", "All model backends cleared");
    return {};
}

}  // namespace ql::transcription
