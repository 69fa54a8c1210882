/*
 * Holds one process-wide set of service callbacks and hands out read-only snapshots of it. An
 * installation copies the current set, overlays the callbacks the caller filled in and publishes
 * the result as a new object, so owners can install their parts in any order. A list of names
 * shrinks alongside and shows which members still have their initial body. One mutex guards both
 * the set and the list.
 */
#include "dispatch/core_services.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace ql::dispatch {
namespace {

// Every member starts as a stand-in; the owners install their service when their commands are
// registered; src/app/ installs the rest before any command runs.
CoreServices initial_services() {
    // Each member gets a callable body, because calling an empty std::function throws
    // std::bad_function_call.
    CoreServices s;
    s.default_input_device_name = []() -> Result<std::string> {
        return Error{ErrorKind::NotFound, "No default input device found"};
    };
    s.get_default_output_device = []() -> Result<std::string> {
        return Error{ErrorKind::NotFound, "No default output device found"};
    };
    s.find_local_model = [](const std::string&) -> std::optional<CoreServices::ModelEntry> {
        return std::nullopt;
    };
    s.release_local_recognizers = [] { return std::vector<std::string>{}; };
    s.emit_model_unloaded = [](const std::string&) {};
    s.unload_opus_engines = [] {};
    s.stop_llama_helper = [] {};
    s.open_sound_settings = []() -> Result<void> {
        return Error{ErrorKind::Unsupported, "open_sound_settings is not installed"};
    };
    return s;
}

std::mutex g_mutex;
// Readers share this object outside the lock, so it is replaced as a whole and not edited in
// place.
std::shared_ptr<const CoreServices> g_services = std::make_shared<const CoreServices>(initial_services());
// The members whose initial body above is a stand-in for an owner's service.
std::vector<std::string> g_stand_ins = {
    "default_input_device_name", "get_default_output_device", "find_local_model", "release_local_recognizers",
    "emit_model_unloaded",       "unload_opus_engines",       "stop_llama_helper", "open_sound_settings"};

// An empty `incoming` leaves both the callback and its name alone. `name` must be spelled as in
// g_stand_ins: erasing an unknown name does nothing, and the member would still be reported.
// Installing a member twice is fine, as the second erase finds nothing.
template <class F>
void keep_or_take(const char* name, F& current, F& incoming) {
    if (!incoming) return;
    current = std::move(incoming);
    std::erase(g_stand_ins, name);
}

}  // namespace

std::shared_ptr<const CoreServices> core_services() {
    std::lock_guard lock(g_mutex);
    // Only the pointer is copied under the lock. Services run after it is released, so one may
    // call these functions again without a deadlock.
    return g_services;
}

void set_core_services(CoreServices services) {
    std::lock_guard lock(g_mutex);
    // Reading the old set under the same lock as the publishing below keeps two owners installing
    // at once from losing each other's members.
    CoreServices merged = *g_services;
    keep_or_take("default_input_device_name", merged.default_input_device_name, services.default_input_device_name);
    keep_or_take("get_default_output_device", merged.get_default_output_device, services.get_default_output_device);
    keep_or_take("find_local_model", merged.find_local_model, services.find_local_model);
    keep_or_take("release_local_recognizers", merged.release_local_recognizers, services.release_local_recognizers);
    keep_or_take("emit_model_unloaded", merged.emit_model_unloaded, services.emit_model_unloaded);
    keep_or_take("unload_opus_engines", merged.unload_opus_engines, services.unload_opus_engines);
    keep_or_take("stop_llama_helper", merged.stop_llama_helper, services.stop_llama_helper);
    keep_or_take("open_sound_settings", merged.open_sound_settings, services.open_sound_settings);
    // Callers that hold an earlier snapshot go on using its callbacks until they fetch again.
    g_services = std::make_shared<const CoreServices>(std::move(merged));
}

std::vector<std::string> core_service_stand_ins() {
    std::lock_guard lock(g_mutex);
    return g_stand_ins;
}

}  // namespace ql::dispatch
