/*
 * Keeps one process-wide table of replaceable service callbacks, starting from built-in defaults.
 * Readers get a shared pointer to an immutable snapshot; a setter overlays its callbacks on a copy
 * and publishes that copy. A reader that wants later replacements must fetch the snapshot again.
 */
#include "app/commands/core_services.h"

#include <memory>
#include <mutex>

#include "audio/devices/device_discovery.h"
#include "llama_sidecar/llama_sidecar.h"
#include "platform/desktop/sound_settings.h"

namespace ql::app {
namespace {

CoreServices initial_services() {
    CoreServices s;
    s.default_input_device_name = []() -> Result<std::string> {
        auto device = audio::default_input_device_name();
        if (!device) return std::move(device).error();
        return std::move(device->name);
    };
    s.get_default_output_device = []() -> Result<std::string> {
        return Error{ErrorKind::NotFound, "No default output device found"};
    };
    s.find_local_model = [](const std::string&) { return std::optional<CoreServices::ModelEntry>{}; };
    s.release_local_recognizers = [] { return std::vector<std::string>{}; };
    s.emit_model_unloaded = [](const std::string&) {};
    s.unload_opus_engines = [] {};
    s.stop_llama_helper = [] { llama_sidecar::stop_llama_helper(); };
    s.open_sound_settings = [] { return platform::open_sound_settings(); };
    return s;
}

// Guards the pointer only: the table behind it is const, so callers go on reading it after the
// lock is released.
std::mutex g_mutex;
std::shared_ptr<const CoreServices> g_services = std::make_shared<const CoreServices>(initial_services());

// An empty callback means "keep the current one", so a caller can replace a single service by
// filling in just that member.
template <class F>
void keep_or_take(F& current, F& incoming) {
    if (incoming) current = std::move(incoming);
}

}  // namespace

std::shared_ptr<const CoreServices> core_services() {
    std::lock_guard lock(g_mutex);
    return g_services;
}

void set_core_services(CoreServices services) {
    std::lock_guard lock(g_mutex);
    // Copy, merge and publish share one lock; otherwise two concurrent setters could start from
    // the same table and one would lose its callbacks.
    CoreServices merged = *g_services;
    keep_or_take(merged.default_input_device_name, services.default_input_device_name);
    keep_or_take(merged.get_default_output_device, services.get_default_output_device);
    keep_or_take(merged.find_local_model, services.find_local_model);
    keep_or_take(merged.release_local_recognizers, services.release_local_recognizers);
    keep_or_take(merged.emit_model_unloaded, services.emit_model_unloaded);
    keep_or_take(merged.unload_opus_engines, services.unload_opus_engines);
    keep_or_take(merged.stop_llama_helper, services.stop_llama_helper);
    keep_or_take(merged.open_sound_settings, services.open_sound_settings);
    g_services = std::make_shared<const CoreServices>(std::move(merged));
}

}  // namespace ql::app
