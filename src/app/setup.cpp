/*
 * Takes the application from a bare shell to a working state, with run_setup as the spine and the
 * other functions as its steps. It waits for the database, applies the stored settings and only
 * then signals that they are ready. Disk work goes to the runtime's pools, while the objects other
 * code needs, such as the database state and the notification manager, are left in app.state().
 * Work the first page can do without comes last and may be put off by a hook.
 */
#include "app/setup.h"

#include "app/persisted_settings.h"
#include "app/startup_error_text.h"
#include "shared/remote_switch.h"
#include "app/run.h"
#include "dispatch/startup_ready.h"
#include "model_download/model_install.h"
#include "model_download/models_directory.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "transcription/streaming_connection.h"
#include "common/log.h"
#include "database/setup.h"
#include "floating_ball/floating_ball.h"
#include "notifications/manager.h"
#include "platform/message_box/message_box.h"
#include "platform/process/fatal_signals.h"
#include "audio_files/temporary_wav.h"
#include "recovery/orphan_recordings.h"
#include "runtime/tasks.h"
#include "subtitle/subtitle_feed.h"
#include "subtitle/subtitle_overlay.h"
#include "llama_sidecar/llama_helper_manager.h"
#include "tray/tray.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

}  // namespace

// Without a manager nothing else can be done, but a failed consent or permission step is only
// logged and the manager is still published. An exit seen at either check returns before the slot
// is filled.
void initialize_notifications_on_startup(dispatch::AppHandle& app) {
    auto manager = notifications::initialize_notification_manager(app);
    if (!manager) {
        log_error(LOG_TARGET, "Failed to initialize notification manager: {}", manager.error().message);
        return;
    }
    // Each step writes the settings file: a close meanwhile leaves the rest to the next start,
    // which takes the same steps.
    if (runtime::exit_requested()) return;
    if (auto r = (*manager)->set_consent(true); !r)
        log_error(LOG_TARGET, "Failed to set initial consent: {}", r.error().message);
    if (runtime::exit_requested()) return;
    if (auto r = (*manager)->request_permission(); !r)
        log_error(LOG_TARGET, "Failed to request initial permission: {}", r.error().message);
    if (auto slot = app.state().try_get<dispatch::NotificationSlot>()) {
        // The manager is moved in under the exclusive lock, so a reader holding the slot's lock
        // never sees it half set.
        std::unique_lock lock(slot->lock);
        slot->manager = std::move(*manager);
        log_info(LOG_TARGET, "Notification system initialized with default permissions");
    }
}

void warm_remote_streaming_channel() {
    if (!shared::remote_enabled_flag().load() || !shared::remote_endpoint_configured()) {
        log_info(LOG_TARGET, "Remote service disabled — skip streaming channel warm-up");
        return;
    }
    // The exit ends its wait for the start-up settings: a close before they are in place would
    // otherwise hold the exit until it gives up on the job.
    auto stop = std::make_shared<std::stop_source>();
    // The cancel callback and the body share one stop source: the first requests the stop, the
    // second passes the token to the task. Shared ownership keeps the source alive for whichever
    // is released last.
    runtime::spawn_blocking(runtime::owned_job("streaming warm-up", [stop] { stop->request_stop(); }, [stop] {
        if (!runtime::exit_requested()) transcription::streaming_warmup_task(stop->get_token());
    }));
}

namespace {

// What the first page does not show, in the order the steps had it: the tray, the recovery of
// recordings left behind, the notification system, then the overlay and the floating ball
// (each a window of its own with a web process).
// Each is a job the exit cancels and waits for before its clean-up; one that had not begun by
// then does nothing.
void start_what_the_first_page_does_not_show(dispatch::AppHandle& app) {
    // Looked at again here because a hook may run this long after run_setup has returned.
    if (runtime::exit_requested()) {
        log_info(LOG_TARGET, "The application is exiting: the start-up work after the first paint is left out");
        return;
    }
    // The wrapper checks when the job begins, not when it is queued, as an exit may be requested
    // in between.
    auto unless_exiting = [](auto body) {
        return [body = std::move(body)] {
            if (!runtime::exit_requested()) body();
        };
    };
    if (auto r = tray::create_tray(app); !r) log_error(LOG_TARGET, "Failed to create system tray: {}", r.error().message);
    runtime::spawn_blocking(
        runtime::owned_job("orphan recovery", {}, [&app] { recovery::orphan_recovery_startup_task(app); }));
    runtime::spawn_blocking(runtime::owned_job(
        "model leftovers", {}, [] { model_download::clean_interrupted_model_jobs(model_download::current_models_dir()); }));
    // The time is taken while queueing, not when the job begins, so temporary files this run
    // creates in the meantime are newer than the cutoff.
    runtime::spawn_blocking(runtime::owned_job("decoder leftovers", {}, [started = std::filesystem::file_time_type::clock::now()] {
        if (auto tmp = audio_files::temporary_folder()) audio_files::remove_leftover_temporary_wavs(*tmp, started);
    }));
    log_info(LOG_TARGET, "Initializing notification system...");
    runtime::spawn(runtime::owned_job("notification start-up", {},
                                      unless_exiting([&app] { initialize_notifications_on_startup(app); })));
    runtime::spawn_blocking(runtime::owned_job("overlay restore", {},
                                               unless_exiting([&app] { subtitle::restore_subtitle_overlay(app); })));
    floating_ball::show_floating_ball_on_startup(app);
}

}  // namespace

std::shared_future<Result<void>> start_database_initialization(dispatch::AppHandle& app, database::DatabaseEnv env) {
    return runtime::spawn_blocking_with_result([&app, env = std::move(env)] {
               auto startup_hooks = database::runtime_startup_hooks(
                   [&app](std::shared_ptr<database::AppState> state) { app.state().manage(std::move(state)); });
               // The hook registers AppState from the pool thread; run_setup looks it up only
               // after get() has returned.
               return database::initialize_database_on_startup(env, startup_hooks);
           })
        .share();
}

void run_setup(dispatch::AppHandle& app, const SetupHooks& hooks) {
    log_info(LOG_TARGET, "Application setup complete");
    llama_sidecar::init_llama_sidecar(app);
    if (hooks.attach_main_window) hooks.attach_main_window();

    subtitle::register_subtitle_listeners(app.events());
    log_info(LOG_TARGET, "Subtitle feed wired to native-side listeners (works independently of any page or web view)");

    model_download::models_directory();

    // Copied, not bound to a reference: in the second case the shared_future is a temporary, and
    // what its get() refers to may go with it.
    const auto db = hooks.database_started.valid() ? hooks.database_started.get()
                                                   : start_database_initialization(app, hooks.database_env).get();
    if (!db) {
        const auto words = database_failure_text(language_of_locale(message_locale()));
        const std::string text = fmt::format("{}\n\n{}", words.lead, db.error().message);
        log_error(LOG_TARGET, "{}", text);
        if (hooks.show_startup_error) hooks.show_startup_error(words.caption, text);
        else platform::show_error_message_box(words.caption, text);
        if (hooks.exit_process) hooks.exit_process(EXIT_CODE_DATABASE_FAILED);
        else platform::exit_now(EXIT_CODE_DATABASE_FAILED);
        // Matters when an exit_process hook returns: nothing below may run without a database, and
        // the ready signal stays unraised.
        return;
    }

    if (auto state = app.state().try_get<database::AppState>()) {
        // The read runs on the blocking pool while this thread waits, and the captured state keeps
        // the database object alive meanwhile. The settings are then applied on this thread.
        const auto settings = runtime::block_on(runtime::spawn_blocking_with_result(
            [state] { return read_persisted_settings(state->db.pool()); }));
        apply_persisted_settings(settings);
        database::set_remote_credential_store(state);
    }

    shared::load_remote_asr_config();
    if (hooks.stores) shared::restore_remote_switch(*hooks.stores);
    // Raised after the stored settings, the remote configuration and the switch are in place, so
    // whoever waits for it sees all three.
    dispatch::startup_settings_ready().raise();

    // The streaming check is made only here; the warm_remote_streaming command starts the warm-up
    // without it.
    if (shared::remote_enabled_flag().load() && shared::remote_endpoint_configured() &&
        shared::is_remote_streaming_asr())
        warm_remote_streaming_channel();

    // The deferred work holds app by reference, so app must outlive it.
    if (hooks.after_first_paint) hooks.after_first_paint([&app] { start_what_the_first_page_does_not_show(app); });
    else start_what_the_first_page_does_not_show(app);
}

void register_setup_commands(dispatch::Registry& r) {
    // Succeeds as soon as the job is queued, and also when the remote service is off and nothing
    // is started; the outcome of the warm-up is not reported to the caller.
    r.bind("warm_remote_streaming", []() -> Result<void> {
        warm_remote_streaming_channel();
        return {};
    });
}

}  // namespace ql::app
