/*
 * Keeps one floating overlay window in step with a small stored record of its visibility and
 * logical position. The commands registered at the end call the public functions; show, hide and
 * toggle take one mutex and then work through the `_locked` helpers. Showing creates the window if
 * there is none, clamps the recorded position to the monitors, shows the window, then saves the
 * record and emits the new state. Hiding reads the position back from the window first, so an
 * overlay the user dragged comes back where it was left. Trouble with the record is logged and
 * replaced by a default rather than returned as an error.
 */
#include "subtitle/subtitle_overlay.h"

#include <mutex>

#include "dispatch/app_handle.h"
#include "dispatch/floating_window.h"
#include "common/log.h"
#include "runtime/job_registry.h"
#include "runtime/store_registry.h"

namespace ql::subtitle {
namespace {

constexpr const char* LOG_TARGET = "app_lib::subtitle_overlay";

// std::mutex is not recursive, so code that already holds this must call show_locked or
// hide_locked, not the public functions that lock it again.
std::mutex g_show_hide_mutex;

Result<std::shared_ptr<runtime::StoreFile>> open_store(dispatch::AppHandle& app) {
    auto stores = app.state().try_get<runtime::StoreRegistry>();
    if (!stores) return Error{ErrorKind::NotFound, "the store files are not available"};
    return stores->open(OVERLAY_STORE);
}

LogicalPoint default_position(dispatch::AppHandle& app) {
    const auto m = app.monitors();
    return default_subtitle_position(m.primary, m.all);
}

// The monitors are read on each call, so a position saved on a screen that has since been
// unplugged is judged against the present layout.
LogicalPoint clamp_position(dispatch::AppHandle& app, double x, double y) {
    const auto m = app.monitors();
    return clamp_subtitle_position(x, y, m.primary, m.all);
}

// Missing keys keep the struct's defaults, but one key of the wrong type rejects the whole record.
// For example {"x": 120} gives hidden at (120, 0), while {"x": "120"} is an error and the caller
// falls back to the default position.
Result<SubtitleOverlayState> from_json(const nlohmann::ordered_json& v) {
    if (!v.is_object()) return Error{ErrorKind::InvalidInput, "invalid type: expected a map"};
    SubtitleOverlayState s;
    if (auto it = v.find("visible"); it != v.end()) {
        if (!it->is_boolean()) return Error{ErrorKind::InvalidInput, "invalid type for `visible`: expected a boolean"};
        s.visible = it->get<bool>();
    }
    // Each pair holds a key and a pointer into `s`, so both coordinates go through the same check.
    for (auto [key, field] : {std::pair{"x", &s.x}, std::pair{"y", &s.y}}) {
        auto it = v.find(key);
        if (it == v.end()) continue;
        if (!it->is_number())
            return Error{ErrorKind::InvalidInput, fmt::format("invalid type for `{}`: expected a number", key)};
        *field = it->get<double>();
    }
    return s;
}

nlohmann::ordered_json to_json(const SubtitleOverlayState& s) {
    nlohmann::ordered_json j;
    j["visible"] = s.visible;
    j["x"] = s.x;
    j["y"] = s.y;
    return j;
}

// The event only informs listeners. An exception from it is swallowed so that it cannot turn a
// finished show or hide into a failure.
void emit_state(dispatch::AppHandle& app, bool visible) {
    try {
        app.events().emit("subtitle-window-state", nlohmann::ordered_json{{"visible", visible}});
    } catch (const std::exception&) {
    }
}

// Stores where the window stands, with `visible` false; nothing when the position is unknown.
void record_hidden(dispatch::AppHandle& app, dispatch::Window& window) {
    auto pos = window.outer_position();
    if (!pos) return;
    const auto scale = window.scale_factor();
    // The window reports physical pixels and the record holds logical ones: 1500 at scale 1.5 is
    // stored as 1000. An unknown or non-positive scale counts as 1, which also rules out a
    // division by zero.
    const double s = scale && *scale > 0 ? *scale : 1.0;
    auto state = load_subtitle_overlay_state(app);
    state.x = pos->x / s;
    state.y = pos->y / s;
    state.visible = false;
    save_subtitle_overlay_state(app, state);
}

// The caller must hold g_show_hide_mutex. Creation and showing are separate steps, so a window
// that was merely hidden skips the first block and is only moved and shown.
Result<void> show_locked(dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "Showing subtitle overlay window...");
    if (!app.get_window(OVERLAY_LABEL)) {
        auto state = load_subtitle_overlay_state(app);
        // Both coordinates must be zero or less to count as "no position yet", which covers the
        // struct's (0, 0). A window at (-1200, 300), on a monitor left of the primary one, keeps
        // its place.
        if (state.x <= 0 && state.y <= 0) {
            const auto d = default_position(app);
            state.x = d.x;
            state.y = d.y;
        }
        const auto at = clamp_position(app, state.x, state.y);
        auto request = dispatch::floating_window_request(OVERLAY_LABEL, "/subtitle-overlay.html", 800, 240);
        request.position = std::pair{at.x, at.y};
        request.min_width = 400;
        request.min_height = 120;
        request.max_width = 1200;
        request.max_height = 900;
        auto created = dispatch::create_floating_window(app, request, "subtitle overlay");
        if (!created) return created.error();
        // The window manager can close the window; the stored flag must follow, or the toggle
        // would keep "hiding" a window that is gone.
        // The request comes while the window still exists.
        (*created)->on_close_requested([&app] {
            // The window is looked up by label when the request comes, not captured. `app` is
            // captured by reference, so it must outlive the window.
            if (auto closing = app.get_window(OVERLAY_LABEL)) record_hidden(app, *closing);
            emit_state(app, false);
        });
        // Saved before the second load below, which would otherwise read the old position and miss
        // the default chosen here. The visible flag stays as it was, because nothing has been
        // shown yet.
        save_subtitle_overlay_state(app, {state.visible, at.x, at.y});
    }
    auto window = app.get_window(OVERLAY_LABEL);
    // A window that disappeared since the lookup or creation above is not an error, but the record
    // is not marked visible either.
    if (!window) return {};
    const auto state = load_subtitle_overlay_state(app);
    const auto at = clamp_position(app, state.x, state.y);
    (void)window->set_logical_position(at.x, at.y);
    if (auto shown = window->show(); !shown)
        return Error{ErrorKind::Internal, fmt::format("Failed to show subtitle overlay window: {}", shown.error().message)};
    // Reached only after show() succeeded, so a failed show does not set the flag to true.
    save_subtitle_overlay_state(app, {true, at.x, at.y});
    emit_state(app, true);
    log_info(LOG_TARGET, "Subtitle overlay window shown at ({}, {})", at.x, at.y);
    return {};
}

Result<void> hide_locked(dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "Hiding subtitle overlay window...");
    auto window = app.get_window(OVERLAY_LABEL);
    if (!window) {
        // Nothing to hide, but a flag left true would make every toggle hide again.
        auto state = load_subtitle_overlay_state(app);
        if (state.visible) {
            state.visible = false;
            save_subtitle_overlay_state(app, state);
        }
        emit_state(app, false);
        return {};
    }
    // Comes before hide(), while the window still stands where the user left it.
    record_hidden(app, *window);
    if (auto hidden = window->hide(); !hidden)
        return Error{ErrorKind::Internal, fmt::format("Failed to hide subtitle overlay window: {}", hidden.error().message)};
    emit_state(app, false);
    log_info(LOG_TARGET, "Subtitle overlay window hidden");
    return {};
}

}  // namespace

SubtitleOverlayState load_subtitle_overlay_state(dispatch::AppHandle& app) {
    // The fallback is hidden, so with an unreadable record a toggle shows the overlay and a
    // restore does nothing.
    auto fallback = [&app] {
        const auto d = default_position(app);
        return SubtitleOverlayState{false, d.x, d.y};
    };
    auto store = open_store(app);
    if (!store) {
        log_warn(LOG_TARGET, "Failed to access subtitle overlay store: {}", store.error().message);
        return fallback();
    }
    const auto value = (*store)->get("state");
    if (!value) return fallback();
    auto state = from_json(*value);
    if (!state) {
        log_warn(LOG_TARGET, "Failed to deserialize subtitle overlay state: {}", state.error().message);
        return fallback();
    }
    return *state;
}

void save_subtitle_overlay_state(dispatch::AppHandle& app, const SubtitleOverlayState& state) {
    auto store = open_store(app);
    if (!store) {
        log_warn(LOG_TARGET, "Failed to access subtitle overlay store: {}", store.error().message);
        return;
    }
    (*store)->set("state", to_json(state));
    // Persisting is best effort: a failed write is logged and the caller carries on, since the
    // window itself has already changed or is about to.
    if (auto saved = (*store)->save(); !saved)
        log_warn(LOG_TARGET, "Failed to persist subtitle overlay state: {}", saved.error().message);
}

Result<void> show_subtitle_overlay(dispatch::AppHandle& app) {
    std::lock_guard lock(g_show_hide_mutex);
    return show_locked(app);
}

Result<void> hide_subtitle_overlay(dispatch::AppHandle& app) {
    std::lock_guard lock(g_show_hide_mutex);
    return hide_locked(app);
}

Result<bool> toggle_subtitle_overlay(dispatch::AppHandle& app) {
    std::lock_guard lock(g_show_hide_mutex);
    // The stored flag decides the direction, not the window. The lock spans both the reading and
    // the action, so two quick toggles cannot both see the same flag and do the same thing.
    if (load_subtitle_overlay_state(app).visible) {
        if (auto r = hide_locked(app); !r) return r.error();
        return false;
    }
    if (auto r = show_locked(app); !r) return r.error();
    return true;
}

Result<double> set_subtitle_overlay_height(dispatch::AppHandle& app, double height) {
    const double clamped = clamp_overlay_height(height);
    auto window = app.get_window(OVERLAY_LABEL);
    // Without a window the clamped height is still returned, so the caller learns which value the
    // limits allow.
    if (!window) return clamped;
    const auto scale = window->scale_factor();
    const double s = scale && *scale > 0 ? *scale : 1.0;
    const auto inner = window->inner_size();
    // Only the height is meant to change, so the present width is passed back in logical units:
    // 1200 physical at scale 1.5 gives 800. The fallback equals the width the window is created
    // with.
    const double width = inner ? inner->width / s : 800.0;
    if (auto resized = window->set_logical_inner_size(width, clamped); !resized)
        return Error{ErrorKind::Internal, fmt::format("Failed to resize subtitle overlay: {}", resized.error().message)};
    return clamped;
}

void restore_subtitle_overlay(dispatch::AppHandle& app) {
    const auto state = load_subtitle_overlay_state(app);
    log_info(LOG_TARGET, "Restoring subtitle overlay state: visible={}, pos=({}, {})", state.visible, state.x, state.y);
    // This load runs without the mutex. That is enough for the decision, because
    // show_subtitle_overlay takes the lock itself and reads the record again.
    if (!state.visible) return;
    if (auto shown = show_subtitle_overlay(app); !shown) {
        // A close during the restore is no failure of it.
        if (runtime::exit_requested()) log_info(LOG_TARGET, "Subtitle overlay not restored: the application is exiting");
        else log_error(LOG_TARGET, "Failed to restore subtitle overlay window: {}", shown.error().message);
    }
}

void register_subtitle_overlay_commands(dispatch::Registry& r) {
    // Window operations wait for the main thread, and show/hide wait for each other.
    constexpr auto B = dispatch::RunOn::Blocking;
    r.bind("show_subtitle_window", [](dispatch::AppHandle& app) { return show_subtitle_overlay(app); }, B);
    r.bind("hide_subtitle_window", [](dispatch::AppHandle& app) { return hide_subtitle_overlay(app); }, B);
    r.bind("toggle_subtitle_window", [](dispatch::AppHandle& app) { return toggle_subtitle_overlay(app); }, B);
    // Answers from the stored record, so it works when no window exists and gives false when the
    // record cannot be read.
    r.bind(
        "get_subtitle_window_state",
        [](dispatch::AppHandle& app) -> Result<bool> { return load_subtitle_overlay_state(app).visible; }, B);
    r.bind(
        "set_subtitle_overlay_height",
        [](double height, dispatch::AppHandle& app) { return set_subtitle_overlay_height(app, height); }, B);
    r.bind(
        "start_subtitle_drag",
        [](dispatch::Window& window) -> Result<void> {
            // The kind becomes Internal whatever the window reported; only the message is kept.
            if (auto r = window.start_dragging(); !r) return Error{ErrorKind::Internal, r.error().message};
            return {};
        },
        B);
}

}  // namespace ql::subtitle
