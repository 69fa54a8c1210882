/*
 * Computes where the ball's window goes and which discs it draws, keeping nothing between calls.
 * Logical lengths are multiplied by the scale and rounded by round_saturate, sums run in 64 bits,
 * and sat narrows the results. A drag takes two steps: drag_anchor fixes a starting point, and
 * drag_target adds the displacement to it. default_ball_place tries spots around the main window
 * in turn and falls back on clamp_to_monitor.
 */
#include "floating_ball/ball_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "common/log.h"

namespace ql::floating_ball {
namespace {

constexpr const char* LOG_TARGET = "app_lib::floating_ball";

std::int32_t sat(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// Halving truncates toward zero.
std::int64_t half(std::int64_t v) { return v / 2; }

}  // namespace

std::int32_t round_saturate(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // The limits are compared as doubles before the cast, because converting an out-of-range
    // double to an integer is undefined. Infinities are caught here too.
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

PhysicalPoint clamp_to_monitor(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                               const std::vector<Monitor>& monitors, std::string_view label) {
    if (monitors.empty()) return {x, y};
    const std::int64_t X = x, Y = y, W = w, H = h;
    const std::int64_t cx = X + half(W), cy = Y + half(H);
    const Monitor* best = nullptr;
    // Tuples compare left to right, so holding the centre outranks any overlap area, and area
    // decides only between equal flags.
    std::tuple<bool, std::int64_t> best_key{false, -1};
    for (const auto& m : monitors) {
        const std::int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
        // Right and bottom edges are exclusive, so a centre on the seam of two adjoining monitors
        // belongs to just one of them.
        const bool contains = mx <= cx && cx < mx + mw && my <= cy && cy < my + mh;
        // A negative extent means no overlap on this axis. Without the floor at 0, two negative
        // extents would multiply into a positive area.
        const std::int64_t ox = std::max<std::int64_t>(0, std::min(mx + mw, X + W) - std::max(X, mx));
        const std::int64_t oy = std::max<std::int64_t>(0, std::min(my + mh, Y + H) - std::max(Y, my));
        const std::tuple<bool, std::int64_t> key{contains, ox * oy};
        // A window that touches no monitor gives the key (false, 0) for each of them, so the last
        // in the list is chosen.
        if (!best || key >= best_key) {
            best = &m;
            best_key = key;
        }
    }
    const auto& m = *best;
    // Also protects the clamps below: std::clamp requires a lower bound no greater than the upper
    // one.
    if (m.width < w || m.height < h) return {x, y};
    // On a lone monitor spanning 0 to 1920, a 56 px window at x = 1900 is moved to 1920 - 56 =
    // 1864.
    const auto nx = sat(std::clamp<std::int64_t>(X, m.x, std::int64_t{m.x} + m.width - W));
    const auto ny = sat(std::clamp<std::int64_t>(Y, m.y, std::int64_t{m.y} + m.height - H));
    if (nx == x && ny == y) return {x, y};
    log_info(LOG_TARGET, "Floating ball {}: clamp ({},{}) {}x{} -> ({},{}) within monitor ({},{}) {}x{}", label, x, y, w,
             h, nx, ny, m.x, m.y, m.width, m.height);
    return {nx, ny};
}

PhysicalPoint drag_anchor(PhysicalPoint pos, std::int32_t w, std::int32_t h, std::optional<double> scale) {
    // At scale 1.5 the radius is 42, so a 240 px window at x = 100 gives 100 + 120 - 42 = 178.
    const std::int64_t r = scale ? round_saturate(*scale * BALL_RADIUS) : static_cast<std::int64_t>(BALL_RADIUS);
    return {sat(std::int64_t{pos.x} + half(w) - r), sat(std::int64_t{pos.y} + half(h) - r)};
}

PhysicalPoint drag_target(PhysicalPoint anchor, double dx, double dy, double scale) {
    return {sat(std::int64_t{anchor.x} + round_saturate(dx * scale)),
            sat(std::int64_t{anchor.y} + round_saturate(dy * scale))};
}

PhysicalPoint recentred(PhysicalPoint pos, std::int32_t w, std::int32_t h, std::int32_t side) {
    // Growing from 56 to 160 at x = 100 gives 100 + 28 - 80 = 48, and shrinking back gives 48 + 80
    // - 28 = 100.
    return {sat(std::int64_t{pos.x} + half(w) - half(side)), sat(std::int64_t{pos.y} + half(h) - half(side))};
}

std::vector<dispatch::WindowDisc> drawn_discs(bool compact) {
    if (compact) return {{COMPACT_SIZE / 2.0, COMPACT_SIZE / 2.0, BALL_RADIUS}};
    constexpr double centre = EXPANDED_SIZE / 2.0;
    constexpr double arc = 46, item_radius = 20 * 1.15;
    constexpr int items = 4;
    std::vector<dispatch::WindowDisc> discs{{centre, centre, BALL_RADIUS}};
    for (int i = 0; i < items; ++i) {
        // The angles run from 180 to 360 degrees in steps of 60. With y growing downwards, their
        // sines of zero or less put the items level with the ball or above it: i = 1 lands at
        // about (57, 40.2).
        const double angle = M_PI + i * M_PI / (items - 1);
        discs.push_back({centre + std::cos(angle) * arc, centre + std::sin(angle) * arc, item_radius});
    }
    return discs;
}

PhysicalPoint default_ball_place(const MainWindowBox& main, std::int32_t ball_side, const std::vector<Monitor>& monitors) {
    const std::int64_t X = main.pos.x, Y = main.pos.y, W = main.size.width, H = main.size.height, S = ball_side;
    const std::int64_t gap = round_saturate(20 * main.scale);
    const std::int64_t top = Y + round_saturate(MAIN_TITLE_BAR_HEIGHT * main.scale) + gap;
    const PhysicalPoint right{sat(X + W + gap), sat(top)};
    if (monitors.empty()) return right;
    // The monitor holding the window's centre, else the one it overlaps most.
    const Monitor* home = nullptr;
    std::tuple<bool, std::int64_t> home_key{false, -1};
    // Same choice of monitor as in clamp_to_monitor, but made for the main window instead of the
    // ball.
    for (const auto& m : monitors) {
        const std::int64_t cx = X + half(W), cy = Y + half(H);
        const bool contains = m.x <= cx && cx < std::int64_t{m.x} + m.width && m.y <= cy && cy < std::int64_t{m.y} + m.height;
        const std::int64_t ox = std::max<std::int64_t>(0, std::min<std::int64_t>(std::int64_t{m.x} + m.width, X + W) - std::max<std::int64_t>(X, m.x));
        const std::int64_t oy = std::max<std::int64_t>(0, std::min<std::int64_t>(std::int64_t{m.y} + m.height, Y + H) - std::max<std::int64_t>(Y, m.y));
        const std::tuple<bool, std::int64_t> key{contains, ox * oy};
        if (!home || key >= home_key) {
            home = &m;
            home_key = key;
        }
    }
    const std::int64_t mx = home->x, my = home->y, mr = mx + home->width, mb = my + home->height;
    const auto on_monitor = [&](std::int64_t x, std::int64_t y) { return x >= mx && y >= my && x + S <= mr && y + S <= mb; };
    // The inner max keeps the clamp's bounds in order when the ball is larger than the monitor.
    const std::int64_t level = std::clamp(top, my, std::max(my, mb - S));
    const std::int64_t under_x = std::clamp(X + W - S, mx, std::max(mx, mr - S));
    const std::pair<std::int64_t, std::int64_t> candidates[] = {
        {X + W + gap, level},     // right of the window
        {X - gap - S, level},     // left of it
        {under_x, Y + H + gap},   // below it
        {under_x, Y - gap - S},   // above it
    };
    // The first spot that fits whole wins. For a main window filling a lone 1920x1080 monitor at
    // scale 1, with a 56 px ball, all four fail and the fallback gives (1864, 1024).
    for (const auto& [x, y] : candidates)
        if (on_monitor(x, y)) return {sat(x), sat(y)};
    // Over the right end of the status bar, which holds no control, rather than the pages' tops.
    return clamp_to_monitor(right.x, sat(Y + H - S), ball_side, ball_side, monitors, "default place");
}

}  // namespace ql::floating_ball
