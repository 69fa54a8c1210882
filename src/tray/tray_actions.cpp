/*
 * Keeps the registry of trays, chooses the menu that matches the recording and carries out the
 * menu's items. A click shows an in-between state where one applies and hands the recording work
 * to a background job, which refreshes the menu from the real flags if it fails. Menu changes take
 * a number from one counter, so an older one cannot overwrite a newer one. The calls into
 * recording go through a replaceable set of services.
 */
#include "tray/tray_actions.h"

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "database/app_data_dir.h"
#include "recording/pause_mute.h"
#include "shared/recording_flags.h"
#include "recording/state_queries.h"
#include "recording/stop_entry.h"
#include "recording/tray_refresh.h"
#include "runtime/tasks.h"

namespace ql::tray {
namespace {

constexpr const char* LOG_TARGET = "app_lib::tray";

// State shared by the menu callbacks and background jobs. The registry, the services and the menu
// order have separate locks, so a slow menu call does not block a lookup.
struct TrayGlobals {
    std::mutex trays_mutex;
    std::map<std::string, std::shared_ptr<TrayHandle>, std::less<>> trays;
    std::mutex services_mutex;
    // Null until first use, when services() fills in the defaults.
    std::shared_ptr<const TrayServices> services;
    // Menus are applied in the order their flags were read: a refresh that read the flags
    // before a later refresh or status line does not overwrite what that one set.
    std::mutex apply_mutex;
    // The highest number whose menu was passed to a tray.
    std::uint64_t applied_sequence = 0;
};

// Destroyed at the end of the process: a delayed menu refresh is a job the exit awaits.
TrayGlobals& globals() {
    static TrayGlobals g;
    return g;
}

// Returns a shared pointer, not a reference, so a job keeps the set it started with even if
// set_tray_services replaces it meanwhile.
std::shared_ptr<const TrayServices> services() {
    std::lock_guard lock(globals().services_mutex);
    if (!globals().services) globals().services = std::make_shared<const TrayServices>(default_tray_services());
    return globals().services;
}

// Raised before use, so the first menu gets 1, above the initial applied_sequence of 0.
std::atomic<std::uint64_t> g_next_sequence{0};

std::string debug_result(const Result<void>& r) { return r ? "Ok(())" : "Err(" + r.error().message + ")"; }

// Sets the menu when no later one was set. None: the tray is missing.
std::optional<Result<void>> apply_menu(std::uint64_t sequence, const platform::tray::Menu& menu) {
    auto tray = find_tray(TRAY_ID);
    if (!tray) return std::nullopt;
    // Held across set_menu as well: if it were released after the check, two callers could pass in
    // order and still reach the tray the wrong way round.
    std::lock_guard lock(globals().apply_mutex);
    // Being overtaken counts as success. If a refresh takes 5 and a status change takes 6 and is
    // applied first, the refresh finds 5 below 6 and leaves the tray alone.
    if (sequence < globals().applied_sequence) return Result<void>{};
    globals().applied_sequence = sequence;
    return tray->set_menu(menu);
}

void run_script(dispatch::AppHandle& app, const char* script) {
    if (auto main = app.get_window("main")) (void)main->eval(script);
}

// "Tray" for the Stop item, "Tray toggle" for a stop through the start/stop item.
constexpr const char* TRAY_STOP = "Tray";
constexpr const char* TOGGLE_STOP = "Tray toggle";

// Stops and saves the recording under a name made from the current time, then tells the pages.
// Both failure paths refresh the menu, because the caller has already set it to Stopping and
// nothing else here would set it back.
void stop_from_tray(dispatch::AppHandle& app, const TrayServices& s, const char* who) {
    log_info(LOG_TARGET, "{}: Stopping recording...", who);
    auto dir = s.app_data_dir();
    if (!dir) {
        log_error(LOG_TARGET, "Failed to get app data dir: {}", dir.error().message);
        update_tray_menu_async(app);
        return;
    }
    const auto path = *dir / tray_stop_file_name(std::chrono::system_clock::now());
    if (auto stopped = s.stop(app, path.string()); !stopped) {
        log_error(LOG_TARGET, "{}: Failed to stop recording: {}", who, stopped.error().message);
        update_tray_menu_async(app);
        return;
    }
    log_info(LOG_TARGET, "{}: Recording stopped successfully", who);
    try {
        // The recording has already stopped by now, so a failed event is logged and does not count
        // as a failed stop.
        app.events().emit("recording-stop-complete", true);
    } catch (const std::exception& e) {
        log_error(LOG_TARGET, "{}: Failed to emit recording-stop-complete event: {}", who, e.what());
    }
}

// The menu already shows Pausing or Resuming. On failure it is rebuilt from the flags; on success
// this function leaves it to the refresh that the recording's flag changes trigger.
void pause_or_resume(dispatch::AppHandle& app, bool pause) {
    auto s = services();
    auto done = pause ? s->pause(app) : s->resume(app);
    if (done) {
        log_info(LOG_TARGET, "{}", pause ? "Recording paused from tray" : "Recording resumed from tray");
        return;
    }
    if (pause) log_error(LOG_TARGET, "Failed to pause recording from tray: {}", done.error().message);
    else log_error(LOG_TARGET, "Failed to resume recording from tray: {}", done.error().message);
    update_tray_menu_async(app);
}

// Decides from the recording flag at the time the job runs, not from the label that was clicked,
// as the recording may have changed in between.
void toggle_recording_from_tray(dispatch::AppHandle& app) {
    auto s = services();
    if (s->is_recording()) {
        set_tray_intermediate_state(app, TrayRecordingState::Stopping);
        stop_from_tray(app, *s, TOGGLE_STOP);
        return;
    }
    // Starting is only requested here: the main window gets a session key and is sent to the start
    // page. If the window is missing or either script call fails, the menu returns to the real
    // state.
    set_tray_intermediate_state(app, TrayRecordingState::Starting);
    log_info(LOG_TARGET, "Emitting start recording event from tray");
    auto main = app.get_window("main");
    // The start page starts the recording when it finds the key; without a window nobody will.
    if (!main || !main->eval("sessionStorage.setItem('autoStartRecording', 'true')") ||
        !main->eval("window.location.assign('/')"))
        update_tray_menu_async(app);
}

// Hands the work to the services' spawn, by default the blocking pool, so that the menu callback
// need not wait for a pause or stop to finish.
void start(std::function<void()> job) { services()->spawn(std::move(job)); }

}  // namespace

void register_tray(const std::string& id, std::shared_ptr<TrayHandle> tray) {
    {
        // The lock covers just the map change and is released before the refresh hook is set. An
        // existing tray with the same id is replaced.
        std::lock_guard lock(globals().trays_mutex);
        globals().trays[id] = std::move(tray);
    }
    // The recording's flag changes now reach the menu.
    recording::set_tray_menu_refresh(&refresh_tray_menu_later);
}

// Drops the registry's share; a caller that already got the tray from find_tray can still finish
// with it. The refresh hook stays set, and a later refresh logs that the tray is missing.
void unregister_tray(const std::string& id) {
    std::lock_guard lock(globals().trays_mutex);
    globals().trays.erase(id);
}

std::shared_ptr<TrayHandle> find_tray(const std::string& id) {
    std::lock_guard lock(globals().trays_mutex);
    auto it = globals().trays.find(id);
    return it == globals().trays.end() ? nullptr : it->second;
}

// Connects the tray to the real recording functions. The refresh delay is not named here, so it
// keeps the default given in TrayServices.
TrayServices default_tray_services() {
    return TrayServices{
        .is_recording = [] { return shared::IS_RECORDING.load(); },
        .is_paused = [] { return recording::active_recording_is_paused(); },
        .pause = [](dispatch::AppHandle& app) { return recording::pause_recording(app); },
        .resume = [](dispatch::AppHandle& app) { return recording::resume_recording(app); },
        .stop =
            [](dispatch::AppHandle& app, const std::string& save_path) {
                recording::RecordingArgs args;
                args.save_path = save_path;
                return recording::stop_recording(app, args);
            },
        .app_data_dir = [] { return database::resolve_app_data_dir(); },
        .spawn = [](std::function<void()> job) { runtime::spawn_blocking(std::move(job)); },
    };
}

// Jobs already holding the old set go on with it. Passing null makes the next services() call
// build the defaults again.
void set_tray_services(std::shared_ptr<const TrayServices> s) {
    std::lock_guard lock(globals().services_mutex);
    globals().services = std::move(s);
}

// The paused flag is asked for only while a recording runs, so a leftover paused value cannot hide
// that it has stopped.
TrayRecordingState get_current_recording_state() {
    auto s = services();
    const bool recording = s->is_recording();
    log_info(LOG_TARGET, "Tray: get_current_recording_state - is_recording: {}", recording);
    if (!recording) {
        log_info(LOG_TARGET, "Tray: Recording state is Stopped");
        return TrayRecordingState::Stopped;
    }
    const bool paused = s->is_paused();
    log_info(LOG_TARGET, "Tray: is_paused: {}", paused);
    if (paused) {
        log_info(LOG_TARGET, "Tray: Recording state is Paused");
        return TrayRecordingState::Paused;
    }
    log_info(LOG_TARGET, "Tray: Recording state is Recording");
    return TrayRecordingState::Recording;
}

void update_tray_menu_async(dispatch::AppHandle&) {
    log_info(LOG_TARGET, "Tray: update_tray_menu_async called");
    // Taken before the flags are read. If it came after, a caller could read old flags, be
    // overtaken by one that reads the new flags and takes 7, then take 8 itself and put the old
    // menu back.
    const auto sequence = ++g_next_sequence;
    const auto state = get_current_recording_state();
    log_info(LOG_TARGET, "Tray: Current recording state: {}", state_name(state));
    log_info(LOG_TARGET, "Tray: can_record: {}", true);
    const auto applied = apply_menu(sequence, build_tray_menu(state));
    if (!applied) {
        log_warn(LOG_TARGET, "Tray: Could not find tray with id 'main-tray'");
        return;
    }
    log_info(LOG_TARGET, "Tray: Menu update result: {}", debug_result(*applied));
}

// Schedules a refresh after the configured delay and returns. The delay is copied into the job,
// but app is held by reference and must outlive it.
void refresh_tray_menu_later(dispatch::AppHandle& app) {
    auto s = services();
    // Owned, so the exit waits for a refresh under way; one whose delay the exit cut short
    // has no tray left to update.
    s->spawn(runtime::owned_job("tray menu refresh", {}, [&app, delay = s->refresh_delay] {
        // The flags are read after the delay, so the menu shows the state at that time and not the
        // one that caused the call.
        if (runtime::jobs().wait_closing_until(std::chrono::steady_clock::now() + delay)) return;
        update_tray_menu_async(app);
    }));
}

// Shows a state that the flags do not hold yet, such as Stopping. It takes its own number, so a
// refresh that started earlier cannot replace it while one that starts later can.
void set_tray_intermediate_state(dispatch::AppHandle&, TrayRecordingState state) {
    log_info(LOG_TARGET, "Tray: Setting intermediate state: {}", state_name(state));
    const auto sequence = ++g_next_sequence;
    const auto applied = apply_menu(sequence, build_tray_menu(state));
    if (!applied) {
        log_warn(LOG_TARGET, "Tray: Could not find tray with id 'main-tray'");
        return;
    }
    log_info(LOG_TARGET, "Tray: Intermediate state menu update result: {}", debug_result(*applied));
}

void show_main_window(dispatch::AppHandle& app) {
    // The results of the window calls below are ignored, so one that fails does not keep the next
    // from being tried.
    auto main = app.get_window("main");
    if (!main) {
        log_warn(LOG_TARGET, "Could not find main window");
        return;
    }
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
    (void)main->eval("window.focus()");
}

// Runs the action behind a menu item; an id not listed here does nothing. Window and page actions
// run directly, while recording actions go to a background job that holds app by reference.
void handle_tray_menu_event(dispatch::AppHandle& app, const std::string& id) {
    if (id == "toggle_recording") {
        show_main_window(app);
        // The in-between state is set inside the job, since whether it is Starting or Stopping
        // depends on the flag read there.
        start([&app] { toggle_recording_from_tray(app); });
    } else if (id == "pause_recording") {
        // Set before the job starts, so that a refresh after a failure gets a later number and can
        // replace it.
        set_tray_intermediate_state(app, TrayRecordingState::Pausing);
        start([&app] { pause_or_resume(app, true); });
    } else if (id == "resume_recording") {
        set_tray_intermediate_state(app, TrayRecordingState::Resuming);
        start([&app] { pause_or_resume(app, false); });
    } else if (id == "stop_recording") {
        // Stopping is shown before the window is raised, so the menu changes at once even if the
        // window takes time to appear.
        set_tray_intermediate_state(app, TrayRecordingState::Stopping);
        show_main_window(app);
        start([&app] {
            auto s = services();
            stop_from_tray(app, *s, TRAY_STOP);
        });
    } else if (id == "open_window") {
        show_main_window(app);
    } else if (id == "settings") {
        show_main_window(app);
        run_script(app, "window.location.assign('/settings')");
    } else if (id == "check_updates") {
        show_main_window(app);
        run_script(app, "window.dispatchEvent(new CustomEvent('check-updates-from-tray'))");
    } else if (id == "quit") {
        // The application's quit takes the main window's close path while a recording runs,
        // so the recording is stopped and saved before the exit.
        app.quit();
    }
}

// Uses local time with seconds, and hyphens in place of colons, which some file systems do not
// accept in names. A stop at 14:05:09 gives a name ending in T14-05-09.wav.
std::string tray_stop_file_name(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // Fills a local structure, unlike localtime, whose shared buffer another thread could
    // overwrite while this job reads it.
    localtime_r(&t, &local);
    // The pattern gives 19 characters for a four-digit year, so 32 leaves room for the closing
    // zero.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
    return std::string("recording-") + text + ".wav";
}

}  // namespace ql::tray
