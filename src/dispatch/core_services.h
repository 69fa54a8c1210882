#pragma once
// Services that the default-device, sound-settings, local-summary-model and clear-backends
// commands call through one seam, so a test can answer for them. Each owner installs its
// service when its commands are registered (set_core_services); src/app/ installs the default
// input device (audio), the local summary models (the model catalogue), the helper's stop (the
// language-model helper) and the sound settings (the desktop layer). Until then stand-ins
// answer: no default device, no such model, nothing to unload or stop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::dispatch {

struct CoreServices {
    // Name of the default input device; fails with "No default input device found".
    std::function<Result<std::string>()> default_input_device_name;
    // Name of the default output device; fails with "No default output device found".
    std::function<Result<std::string>()> get_default_output_device;
    // Catalogue entry of a local summary model with its installed check, or none when the
    // catalogue has no such id.
    struct ModelEntry {
        std::string id;
        std::string display_name;
        bool installed = false;
    };
    std::function<std::optional<ModelEntry>(const std::string& id)> find_local_model;
    // Empties the local recogniser slots and the offline model folder; answers the model
    // names that were loaded, offline first, then streaming.
    std::function<std::vector<std::string>()> release_local_recognizers;
    // Emits `model-loading` for a model unloaded by hand.
    std::function<void(const std::string& model)> emit_model_unloaded;
    std::function<void()> unload_opus_engines;
    std::function<void()> stop_llama_helper;
    // Starts the desktop's sound settings program without waiting for it; the error is the
    // operating system's text.
    std::function<Result<void>()> open_sound_settings;
};

// The installed services; the copy stays valid while held.
std::shared_ptr<const CoreServices> core_services();
// Replaces the members that are set; unset members keep what was installed before.
void set_core_services(CoreServices services);
// Names of the members that still hold a stand-in, in declaration order. Empty once every
// owner has installed its service, as the program must be after registering its commands.
std::vector<std::string> core_service_stand_ins();

}  // namespace ql::dispatch
