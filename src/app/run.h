#pragma once
// Building and running the application shell, and the exit clean-up.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/generated_context.h"

namespace ql::notifications { class NotificationManager; }
namespace ql::audio { class SystemAudioDetector; }

namespace ql::app {

// The plug-ins of the shell, in the order they are added.
inline const std::vector<std::string> SHELL_PLUGINS = {
    "single-instance", "notification", "store", "dialog", "updater", "process", "shell", "fs",
};

inline constexpr std::size_t CONFIG_THREAD_STACK_BYTES = 8 * 1024 * 1024;
inline constexpr int EXIT_CODE_FATAL = 101;

// Managed state that exists from the start, empty until its owner fills it.
struct NotificationSlot {
    mutable std::shared_mutex lock;  // many readers, also across waits
    std::shared_ptr<notifications::NotificationManager> manager;
};
struct DetectorSlot {
    mutable std::mutex lock;
    std::shared_ptr<audio::SystemAudioDetector> detector;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

// What the exit clean-up calls; each is replaced by its owner's service when it exists.
struct ExitCleanup {
    std::function<void()> shutdown_llama_helper;
    // Empty when no AppState was registered; otherwise runs the database clean-up.
    std::function<std::function<void()>()> database_cleanup;
};

// Logs and runs the exit clean-up; the database part runs on the blocking pool while the
// calling thread waits.
void run_exit_cleanup(const ExitCleanup& cleanup);

// Acts on the exit event only; every other event is ignored.
void on_run_event(RunEventKind event, const ExitCleanup& cleanup);

// Builds the generated configuration on an 8 MiB thread. Empty when it failed (the crash hook
// has already reported it on that thread).
std::optional<config::GeneratedContext> build_configuration_on_config_thread();

// Called once by the process entry. Returns the process exit code.
int run();

}  // namespace ql::app
