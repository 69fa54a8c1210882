/*
 * Turns a change in system audio activity into a log line and an event for the shell; creating a
 * detector is refused, since the platform has no such watch.
 */
#include "audio_pipeline/system_audio_detector.h"

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/log.h"
#include "runtime/events.h"

namespace ql::audio_pipeline {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::system_audio";
}

// The callback is left unnamed because it is dropped without being called.
Result<std::shared_ptr<SystemAudioDetector>> SystemAudioDetector::create(SystemAudioCallback) {
    log_warn(LOG_TARGET, "System audio detection is not supported on this platform");
    return Error{ErrorKind::Unsupported, "System audio monitoring is not supported on this platform"};
}

void emit_system_audio_state(runtime::EventBus& events, std::optional<std::vector<std::string>> apps) {
    try {
        // A present but empty list still counts as started: it logs [] and emits an empty array.
        // Only an absent list means stopped.
        if (apps) {
            std::string listed = "[";
            for (std::size_t i = 0; i < apps->size(); ++i) listed += (i ? ", " : "") + json::debug_string((*apps)[i]);
            listed += "]";
            log_info(LOG_TARGET, "System audio started by apps: {}", listed);
            events.emit("system-audio-started", nlohmann::ordered_json(*apps));
        } else {
            log_info(LOG_TARGET, "System audio stopped");
            events.emit("system-audio-stopped", nullptr);
        }
    } catch (...) {
        // An emission the shell refuses is dropped.
    }
}

}  // namespace ql::audio_pipeline
