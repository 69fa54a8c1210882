#pragma once
// Watching whether other programs play audio. No such watch exists on this platform: a
// detector cannot be created here, so starting the monitoring reports that plainly instead of
// claiming a watch that does nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::runtime { class EventBus; }

namespace ql::audio_pipeline {

// Receives the names of the programs playing audio, or nothing when they stopped.
using SystemAudioCallback = std::function<void(std::optional<std::vector<std::string>>)>;

class SystemAudioDetector {
public:
    // Unsupported on this platform: "System audio monitoring is not supported on this platform".
    static Result<std::shared_ptr<SystemAudioDetector>> create(SystemAudioCallback callback);

private:
    SystemAudioDetector() = default;
};

// The callback the monitoring commands hand to a detector: logs and emits
// `system-audio-started` (the names) or `system-audio-stopped` (null).
void emit_system_audio_state(runtime::EventBus& events, std::optional<std::vector<std::string>> apps);

}  // namespace ql::audio_pipeline
