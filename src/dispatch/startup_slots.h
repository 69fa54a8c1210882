#pragma once
// Managed state that exists from the start, empty until its owner fills it. Declared here,
// below every subsystem, so a subsystem's commands can take them as injected parameters
// without reaching up to the application that creates them.

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace ql::notifications { class NotificationManager; }
namespace ql::audio_pipeline { class SystemAudioDetector; }

namespace ql::dispatch {

struct NotificationSlot {
    mutable std::shared_mutex lock;  // many readers, also across waits
    std::shared_ptr<notifications::NotificationManager> manager;
};
struct DetectorSlot {
    mutable std::mutex lock;
    std::shared_ptr<audio_pipeline::SystemAudioDetector> detector;
};

}  // namespace ql::dispatch
