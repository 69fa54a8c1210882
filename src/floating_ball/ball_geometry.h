#pragma once
// The floating ball's placement arithmetic in physical pixels, as pure functions. Sums and
// products run in 64 bits and are saturated to 32 on the way out.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dispatch/monitor.h"

namespace ql::floating_ball {

using dispatch::Monitor;
using dispatch::PhysicalPoint;

inline constexpr int COMPACT_SIZE = 56;   // logical pixels
inline constexpr int EXPANDED_SIZE = 160;
inline constexpr double BALL_RADIUS = 28;

// Nearest integer, halves away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t round_saturate(double v);

// Keeps a w × h window on the monitor that holds its centre (else the one it overlaps
// most; on equal keys the later monitor). A monitor smaller than the window leaves it.
// Logs the change under `label`.
PhysicalPoint clamp_to_monitor(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                               const std::vector<Monitor>& monitors, std::string_view label);

// Where a compact ball centred on the window would start; `scale` absent: radius 28.
PhysicalPoint drag_anchor(PhysicalPoint pos, std::int32_t w, std::int32_t h, std::optional<double> scale);

// The anchor moved by the page's logical displacement.
PhysicalPoint drag_target(PhysicalPoint anchor, double dx, double dy, double scale);

// The top-left that keeps the window's centre when it becomes `side` physical pixels square.
PhysicalPoint recentred(PhysicalPoint pos, std::int32_t w, std::int32_t h, std::int32_t side);

// What the ball page draws, in the window's logical pixels: the compact window holds the ball
// alone; the open menu's window holds the ball in its middle and the menu's four round items on
// the arc above it, 46 px from the centre, 40 px wide and up to 1.15 times that under the pointer.
// The hover tip under the ball is left out: while it is hidden its box would show opaque.
std::vector<dispatch::WindowDisc> drawn_discs(bool compact);

// The main window's own title bar (logical pixels): the ball starts level with the pages below it.
inline constexpr int MAIN_TITLE_BAR_HEIGHT = 48;

// The main window as the window system reports it (physical pixels).
struct MainWindowBox {
    PhysicalPoint pos;
    dispatch::PhysicalSize size;
    double scale = 1.0;
};

// Where the ball first shows: outside the main window, so it covers none of its controls (any
// spot inside can hold a control, since the pages scroll under it). Beside the window's right
// edge when the monitor holding the window has room, else beside its left edge, else below or
// above it, 20 px away and level with the top of its pages (no monitor known: right of it); a
// window that leaves no room on its monitor gets the ball on its bottom-right corner, over the
// status bar.
PhysicalPoint default_ball_place(const MainWindowBox& main, std::int32_t ball_side, const std::vector<Monitor>& monitors);

}  // namespace ql::floating_ball
