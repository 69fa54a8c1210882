/*
 * Runs the ball's window through its life: creation on the first show, hiding, switching between
 * compact and expanded size, dragging, and a delayed show at start-up. Positions come from the
 * functions in ball_geometry, and the window is looked up by its label rather than stored here.
 * The state shared between calls is the drag anchor, under its own mutex, while a second mutex
 * serialises size changes. A drag is a begin, some moves and an end. Showing and hiding emit an
 * event that carries the new visibility.
 */
#include "floating_ball/floating_ball.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "dispatch/app_handle.h"
#include "dispatch/floating_window.h"
#include "common/log.h"
#include "floating_ball/ball_geometry.h"
#include "floating_ball/ball_page_commands.h"
#include "runtime/tasks.h"

namespace ql::floating_ball {
namespace {

constexpr const char* LOG_TARGET = "app_lib::floating_ball";
constexpr const char* NOT_BALL = "not the floating ball window";

std::mutex g_anchor_mutex;
// Set when a drag begins, read by the moves and emptied at the end; empty means no drag is under
// way.
std::optional<PhysicalPoint> g_drag_anchor;
// One size change at a time: two run side by side on the blocking pool could leave the window
// at one size with the other's cut.
std::mutex g_ball_compact_mutex;

// A std::exception from the emit is dropped, so a listener problem cannot turn a completed show or
// hide into a failure.
void emit_state(dispatch::AppHandle& app, bool visible) {
    try {
        app.events().emit("floating-ball-state", nlohmann::ordered_json{{"visible", visible}});
    } catch (const std::exception&) {
    }
}

Error plain(const Error& e) { return Error{e.kind, e.message}; }

// Where the ball first shows beside the main window; none while the main window is not there.
std::optional<PhysicalPoint> default_place(dispatch::AppHandle& app, std::int32_t ball_side) {
    auto main = app.get_window("main");
    if (!main) return std::nullopt;
    auto mpos = main->outer_position();
    auto msize = main->outer_size();
    if (!mpos || !msize) return std::nullopt;
    const auto scale = main->scale_factor();
    return default_ball_place({.pos = *mpos, .size = *msize, .scale = scale ? *scale : 1.0}, ball_side, app.monitors().all);
}

// With monitors known, the ball moves only if it sticks out of its monitor, so a place the user
// chose survives hiding and showing. With none known there is nothing to clamp against, and it
// goes beside the main window. If its own position or size cannot be read, it stays put.
void position_floating_ball(dispatch::AppHandle& app, dispatch::Window& ball) {
    auto pos = ball.outer_position();
    auto size = ball.outer_size();
    if (!pos || !size) return;
    const auto monitors = app.monitors().all;
    if (!monitors.empty()) {
        const auto at = clamp_to_monitor(pos->x, pos->y, size->width, size->height, monitors, "show");
        if (at != *pos) (void)ball.set_outer_position(at);
        return;
    }
    log_info(LOG_TARGET, "Floating ball: no monitor info, resetting to beside the main window");
    if (auto at = default_place(app, size->width)) (void)ball.set_outer_position(*at);
}

}  // namespace

Result<void> show_floating_ball_window(dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "Showing floating ball window...");
    auto ball = app.get_window(BALL_LABEL);
    // Hiding keeps the window, so later shows normally find it by label and skip this block.
    if (!ball) {
        auto request = dispatch::floating_window_request(BALL_LABEL, "/floating-ball.html", COMPACT_SIZE, COMPACT_SIZE);
        request.resizable = false;
        request.closable = false;
        auto created = dispatch::create_floating_window(app, request, "floating ball");
        if (!created) return created.error();
        ball = *created;
        if (auto r = ball->set_ignore_cursor_events(false); !r)
            log_error(LOG_TARGET, "Failed to turn off mouse pass-through on the floating ball: {}", r.error().message);
        // The callback holds app by reference, so app must outlive the window's use of it.
        ball->on_close_requested([&app] { emit_state(app, false); });
        log_info(LOG_TARGET, "Floating ball window created");
    }
    if (auto shown = ball->show(); !shown)
        return Error{ErrorKind::Internal, fmt::format("Failed to show floating ball window: {}", shown.error().message)};
    (void)ball->set_always_on_top(true);
    position_floating_ball(app, *ball);
    // Sent last, so a show that failed earlier never announces a visible ball.
    emit_state(app, true);
    return {};
}

Result<void> hide_floating_ball_window(dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "Hiding floating ball window...");
    // A ball that was never created counts as hidden: the event is still sent and the call
    // succeeds.
    if (auto ball = app.get_window(BALL_LABEL)) {
        if (auto hidden = ball->hide(); !hidden)
            return Error{ErrorKind::Internal, fmt::format("Failed to hide floating ball window: {}", hidden.error().message)};
    }
    emit_state(app, false);
    return {};
}

bool get_floating_ball_state(dispatch::AppHandle& app) {
    auto ball = app.get_window(BALL_LABEL);
    if (!ball) return false;
    auto visible = ball->is_visible();
    // A failed visibility query reads as hidden, so a toggle after it tries to show the ball.
    return visible && *visible;
}

Result<bool> toggle_floating_ball(dispatch::AppHandle& app) {
    const bool hide = get_floating_ball_state(app);
    if (auto done = hide ? hide_floating_ball_window(app) : show_floating_ball_window(app); !done) return done.error();
    // The value returned is the new state: true when this call showed the ball.
    return !hide;
}

Result<void> set_floating_ball_compact(dispatch::AppHandle& app, bool compact) {
    auto ball = app.get_window(BALL_LABEL);
    if (!ball) return Error{ErrorKind::NotFound, "Floating ball window not found"};
    const int k = compact ? COMPACT_SIZE : EXPANDED_SIZE;
    // Taken before position and size are read, so a second caller recentres from where the first
    // one left the window, not from a half-finished change.
    std::lock_guard serial(g_ball_compact_mutex);
    const auto pos = ball->outer_position();
    const auto size = ball->outer_size();
    // Whole while it changes: the last cut, kept through the resize and the move, would leave
    // the pointer on the ball outside it, and without a window manager the focus goes along.
    (void)ball->set_drawn_discs({});
    if (auto resized = ball->set_logical_inner_size(k, k); !resized) return plain(resized.error());
    // Both values date from before the resize, because recentring needs the old centre. If either
    // is unknown, the new size stands and the move is skipped.
    if (pos && size) {
        const auto scale = ball->scale_factor();
        // The new side is computed rather than read back from the window. At scale 1.25, expanding
        // gives 160 * 1.25 = 200, so a 70 px ball at x = 500 moves to 500 + 35 - 200 / 2 = 435.
        const auto side = round_saturate(k * (scale ? *scale : 1.0));
        auto target = recentred(*pos, size->width, size->height, side);
        const auto monitors = app.monitors().all;
        if (!monitors.empty()) target = clamp_to_monitor(target.x, target.y, side, side, monitors, "resize");
        if (target != *pos) (void)ball->set_outer_position(target);
    }
    // Cut once it stands where it ends, so a pointer on the ball stays on the window.
    if (auto shaped = ball->set_drawn_discs(drawn_discs(compact)); !shaped)
        log_warn(LOG_TARGET, "Floating ball: the window keeps its square: {}", shaped.error().message);
    return {};
}

Result<void> floating_ball_drag_begin(dispatch::Window& window) {
    // The command acts on whichever window is passed in, so others are turned away before they can
    // touch the shared anchor.
    if (window.label() != BALL_LABEL) return Error{ErrorKind::InvalidInput, NOT_BALL};
    auto pos = window.outer_position();
    if (!pos) return plain(pos.error());
    auto size = window.outer_size();
    if (!size) return plain(size.error());
    const auto scale = window.scale_factor();
    // The anchor is the compact ball's corner whichever size the window has now. At scale 1, an
    // expanded window at x = 100 gives 100 + 80 - 28 = 152, which is also where an unclamped
    // switch to compact puts it, so collapsing the menu around the start of a drag does not shift
    // the ball.
    const auto anchor =
        drag_anchor(*pos, size->width, size->height, scale ? std::optional<double>(*scale) : std::nullopt);
    std::lock_guard lock(g_anchor_mutex);
    g_drag_anchor = anchor;
    return {};
}

Result<void> floating_ball_drag_to(dispatch::Window& window, double dx, double dy) {
    if (window.label() != BALL_LABEL) return Error{ErrorKind::InvalidInput, NOT_BALL};
    std::optional<PhysicalPoint> anchor;
    {
        // Copied out so that the mutex is not held during the window calls below.
        std::lock_guard lock(g_anchor_mutex);
        anchor = g_drag_anchor;
    }
    // A move that arrives before a begin or after the end is ignored, and still counts as success.
    if (!anchor) return {};
    const auto scale = window.scale_factor();
    // The anchor never advances during a drag, so dx and dy must be measured from its start. A
    // skipped move therefore costs nothing, and rounding does not build up.
    auto target = drag_target(*anchor, dx, dy, scale ? *scale : 1.0);
    auto size = window.outer_size();
    if (!size) return plain(size.error());
    // If the monitors cannot be read, the target is used unclamped.
    if (auto monitors = window.available_monitors())
        target = clamp_to_monitor(target.x, target.y, size->width, size->height, *monitors, "drag");
    (void)window.set_outer_position(target);
    return {};
}

Result<void> floating_ball_drag_end(dispatch::Window& window) {
    if (window.label() != BALL_LABEL) return Error{ErrorKind::InvalidInput, NOT_BALL};
    std::lock_guard lock(g_anchor_mutex);
    // Read and cleared in one step under the lock, so a repeated end finds nothing and logs
    // nothing.
    const auto anchor = std::exchange(g_drag_anchor, std::nullopt);
    if (anchor) {
        if (auto pos = window.outer_position())
            log_info(LOG_TARGET, "Floating ball drag end: ({},{}) -> ({},{})", anchor->x, anchor->y, pos->x, pos->y);
    }
    return {};
}

// Hands the first show to a blocking job and returns without waiting for it. The job keeps
// references to app and clock, so both must outlive it.
void show_floating_ball_on_startup(dispatch::AppHandle& app, const runtime::Clock& clock) {
    // The exit calls the delay off, and a show it cut short is no failure.
    struct StartupWait {
        std::mutex m;
        std::condition_variable cv;
        bool cancelled = false;
    };
    // Shared by the cancel callback and the job, both of which can outlast this function; the last
    // holder frees it.
    auto wait = std::make_shared<StartupWait>();
    auto cancel = [wait] {
        {
            // Setting the flag under the waiter's mutex means a cancel cannot slip in between its
            // check of the flag and its going to sleep.
            std::lock_guard lock(wait->m);
            wait->cancelled = true;
        }
        wait->cv.notify_all();
    };
    auto cancelled = [wait] {
        std::lock_guard lock(wait->m);
        return wait->cancelled;
    };
    runtime::spawn_blocking(runtime::owned_job("floating ball start-up", cancel, [&app, &clock, wait, cancelled] {
        {
            std::unique_lock lock(wait->m);
            if (clock.wait_until(lock, wait->cv, clock.deadline_in(STARTUP_DELAY), [&] { return wait->cancelled; }))
                return;
        }
        if (auto shown = show_floating_ball_window(app); !shown) {
            // Checked again because the exit may begin after the delay, while the show is already
            // running.
            if (cancelled()) log_info(LOG_TARGET, "Floating ball not shown on startup: the application is exiting");
            else log_error(LOG_TARGET, "Failed to show floating ball on startup: {}", shown.error().message);
            return;
        }
        // Only this first show takes the default place: later shows keep where the user left it.
        auto ball = app.get_window(BALL_LABEL);
        if (!ball) return;
        const auto bsize = ball->outer_size();
        // Replaces the position the show just settled on. Without a main window there is no
        // default place, and that position stays.
        if (auto at = default_place(app, bsize ? bsize->width : COMPACT_SIZE)) (void)ball->set_outer_position(*at);
    }));
}

// The strings are the names callers use to reach these functions, so renaming one breaks its
// callers.
void register_floating_ball_commands(dispatch::Registry& r) {
    // Window operations wait for the main thread.
    constexpr auto B = dispatch::RunOn::Blocking;
    r.bind("show_floating_ball", [](dispatch::AppHandle& app) { return show_floating_ball_window(app); }, B);
    r.bind("hide_floating_ball", [](dispatch::AppHandle& app) { return hide_floating_ball_window(app); }, B);
    r.bind("toggle_floating_ball", [](dispatch::AppHandle& app) { return toggle_floating_ball(app); }, B);
    // The explicit return type wraps the plain bool in a Result, the form the other handlers
    // return.
    r.bind(
        "get_floating_ball_state", [](dispatch::AppHandle& app) -> Result<bool> { return get_floating_ball_state(app); },
        B);
    r.bind(
        "set_floating_ball_compact",
        [](bool compact, dispatch::AppHandle& app) { return set_floating_ball_compact(app, compact); }, B);
    r.bind("floating_ball_drag_begin", [](dispatch::Window& w) { return floating_ball_drag_begin(w); }, B);
    r.bind(
        "floating_ball_drag_to",
        [](double dx, double dy, dispatch::Window& w) { return floating_ball_drag_to(w, dx, dy); },
        B);
    r.bind("floating_ball_drag_end", [](dispatch::Window& w) { return floating_ball_drag_end(w); }, B);
    r.bind("floating_ball_diag", &floating_ball_diag);
    r.bind("focus_main_window", &focus_main_window);
}

}  // namespace ql::floating_ball
