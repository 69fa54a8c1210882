#pragma once
// Building and running the application shell, and the exit clean-up.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "assets/generated_context.h"
#include "dispatch/startup_slots.h"

namespace ql::app {

// The plug-ins of the shell, in the order they are added.
inline const std::vector<std::string> SHELL_PLUGINS = {
    "single-instance", "notification", "store", "dialog", "updater", "process", "shell", "fs",
};

inline constexpr std::size_t CONFIG_THREAD_STACK_BYTES = 8 * 1024 * 1024;
inline constexpr int EXIT_CODE_FATAL = 101;

enum class RunEventKind { Ready, ExitRequested, Exit };

// At exit: how long cancelled background jobs get to end before the clean-up runs, and how
// long the pools then get to drain. What still runs after both is left running: the process
// ends without tearing down the state those jobs use.
inline constexpr std::chrono::milliseconds EXIT_JOB_WAIT{1500};
inline constexpr std::chrono::milliseconds EXIT_POOL_WAIT{500};
// A recording's stop still running at exit (a second close during it) first gets this long
// to save the recording and write its history row: the database closes after it.
inline constexpr std::chrono::milliseconds EXIT_STOP_WAIT{7000};

// What the exit clean-up calls; each is replaced by its owner's service when it exists.
struct ExitCleanup {
    std::function<void()> shutdown_llama_helper;
    // Empty when no AppState was registered; otherwise runs the database clean-up.
    std::function<std::function<void()>()> database_cleanup;
};

// Logs and runs the exit clean-up: first a running stop of a recording is awaited (up to
// EXIT_STOP_WAIT), then every background job is cancelled and awaited (up to `job_wait`), then the helper and the database are closed; the database part runs on the
// blocking pool while the calling thread waits.
void run_exit_cleanup(const ExitCleanup& cleanup, std::chrono::milliseconds job_wait = EXIT_JOB_WAIT);

// The exit request cancels every background job at once; the exit runs the clean-up. Every
// other event is ignored.
void on_run_event(RunEventKind event, const ExitCleanup& cleanup);

// Cancels every background job and waits for them until `deadline`; true when none is left.
// Logs the jobs still running.
bool end_background_jobs(std::chrono::steady_clock::time_point deadline);

// The end of the process once the shell has returned `code`: the pools drain within
// EXIT_POOL_WAIT; when they did and no job runs, `code` is returned for an orderly teardown,
// otherwise the process ends here with `code` so nothing still running meets freed state.
int finish_exit(int code);

// Builds the generated configuration on an 8 MiB thread. Empty when it failed (the crash hook
// has already reported it on that thread).
std::optional<assets::GeneratedContext> build_configuration_on_config_thread();

// Called once by the process entry. Returns the process exit code.
int run();

}  // namespace ql::app
