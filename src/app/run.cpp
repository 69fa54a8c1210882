#include "app/run.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include <fmt/ranges.h>

#include "app/close_handler.h"
#include "app/crash_hook.h"
#include "app/register_all.h"
#include "app/shell_host.h"
#include "common/log.h"
#include "database/manager.h"
#include "llama_sidecar/llama_sidecar.h"
#include "assets/generated_context.h"
#include "platform/notify/toast.h"
#include "platform/process/fatal_signals.h"
#include "platform/process/memory_advice.h"
#include "platform/process/system_facts.h"
#include "platform/shell/main_thread.h"
#include "runtime/tasks.h"
#include "shared/recording_flags.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";
// How often the exit looks whether a running stop has ended.
constexpr std::chrono::milliseconds STOP_LOOK_INTERVAL{20};
// How often the exit's wait for the jobs runs the main-thread work they queued.
constexpr std::chrono::milliseconds MAIN_JOBS_INTERVAL{10};

}  // namespace

bool end_background_jobs(std::chrono::steady_clock::time_point deadline) {
    auto& jobs = runtime::jobs();
    jobs.cancel_all();
    // A job may wait on the main thread (a window query), and the exit waits there: the work
    // it queued runs meanwhile, so it can end instead of holding the exit to the deadline.
    for (;;) {
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + MAIN_JOBS_INTERVAL);
        if (jobs.wait_idle(slice)) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        platform::shell::run_pending_main_jobs();
    }
    const auto names = jobs.running();
    if (names.empty()) return true;
    log_warn(LOG_TARGET, "{} background job(s) still running at exit: {}", names.size(), fmt::join(names, ", "));
    return false;
}

void run_exit_cleanup(const ExitCleanup& cleanup, std::chrono::milliseconds job_wait) {
    log_info(LOG_TARGET, "Application exiting, cleaning up resources...");
    // The stop shortens its own waits once the exit is asked for; what it saves needs the
    // database still open.
    // A refused close whose stop task has not begun yet counts as a running stop.
    auto stop_runs = [] {
        return shared::stop_in_progress.load() || (close_pending.load() && shared::IS_RECORDING.load());
    };
    if (stop_runs()) {
        log_info(LOG_TARGET, "Waiting for the recording's stop to save before the exit");
        const auto deadline = std::chrono::steady_clock::now() + EXIT_STOP_WAIT;
        while (stop_runs() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(STOP_LOOK_INTERVAL);
        if (stop_runs())
            log_warn(LOG_TARGET, "The recording's stop is still running at exit; the exit goes on");
    }
    // The jobs use the database and the helper: they end (or are given up on) first.
    end_background_jobs(std::chrono::steady_clock::now() + job_wait);
    if (cleanup.shutdown_llama_helper) cleanup.shutdown_llama_helper();

    auto db_cleanup = cleanup.database_cleanup ? cleanup.database_cleanup() : std::function<void()>();
    try {
        runtime::block_on(runtime::spawn_blocking_with_result([&db_cleanup] {
            if (!db_cleanup) {
                log_warn(LOG_TARGET, "AppState not available for database cleanup (likely first launch)");
                return;
            }
            log_info(LOG_TARGET, "Starting database cleanup...");
            db_cleanup();
            log_info(LOG_TARGET, "Database cleanup completed successfully");
        }));
    } catch (const std::exception& e) {
        log_warn(LOG_TARGET, "Database cleanup failed: {}", e.what());
    }
    log_info(LOG_TARGET, "Application cleanup complete");
}

void on_run_event(RunEventKind event, const ExitCleanup& cleanup) {
    // Cancelled as soon as the exit is decided, so the jobs end while the windows close.
    if (event == RunEventKind::ExitRequested) runtime::jobs().cancel_all();
    if (event != RunEventKind::Exit) return;
    run_exit_cleanup(cleanup);
}

int finish_exit(int code) {
    const bool drained = runtime::shutdown(EXIT_POOL_WAIT);
    if (drained && end_background_jobs(std::chrono::steady_clock::now())) return code;
    // The handle, the registry and the globals stay as they are for whatever still runs.
    log_warn(LOG_TARGET, "Background work still running at exit: leaving without teardown (exit code {})", code);
    platform::exit_now(code);
}

std::optional<assets::GeneratedContext> build_configuration_on_config_thread() {
    std::optional<assets::GeneratedContext> context;
    const bool started = platform::run_on_thread_with_stack(CONFIG_THREAD_STACK_BYTES, [&context] {
        try {
            context = assets::build_generated_context();
        } catch (...) {
            report_exception(std::current_exception());
        }
    });
    if (!started) throw Panic("could not start the configuration thread");
    return context;
}

int run() {
    log::set_max_level(log::LevelFilter::Info);

    std::vector<std::string> plugins;
    for (const auto& p : SHELL_PLUGINS) plugins.push_back(p);
    // The notification plug-in: registered before any notification manager can exist.
    if (auto r = platform::notify::init_notifications("Quorumlane"); !r)
        log_error(LOG_TARGET, "notification plug-in: {}", r.error().message);
    dispatch::AppHandle app;
    auto notification_slot = std::make_shared<dispatch::NotificationSlot>();
    auto detector_slot = std::make_shared<dispatch::DetectorSlot>();
    app.state().manage(notification_slot);
    app.state().manage(detector_slot);

    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher dispatcher(registry, app);

    auto context = build_configuration_on_config_thread();
    if (!context) {
        platform::write_stderr("error while running quorumlane: failed to create the generated configuration\n");
        platform::exit_now(EXIT_CODE_FATAL);
    }
    // A request reads its stream from the program file's cached pages and leaves none behind.
    context->assets.release_pages_after_reads(&platform::release_read_only_file_pages);

    ExitCleanup cleanup{
        .shutdown_llama_helper = [] { llama_sidecar::shutdown_llama_helper(); },
        .database_cleanup =
            [&app] {
                auto state = app.state().try_get<database::AppState>();
                return state ? std::function<void()>([state] { state->db.cleanup(); }) : std::function<void()>();
            },
    };
    const int code = run_shell(*context, cleanup, dispatcher, app);
    return finish_exit(code);
}

}  // namespace ql::app
