/*
 * Picks the overlay's default place and pulls a requested place back onto a monitor. Both convert
 * a monitor's rectangle to logical pixels first and then compare it with the fixed overlay size,
 * falling back from the primary monitor to the first one listed.
 */
#include "subtitle/overlay_geometry.h"

#include <algorithm>

namespace ql::subtitle {
namespace {

struct LogicalRect {
    double left, top, right, bottom;
};

// Divides by the monitor's own scale: x = 1920, width 3840 at scale 2 spans 960 to 2880. A scale
// of zero or less counts as 1, which avoids dividing by zero.
LogicalRect logical(const dispatch::Monitor& m) {
    const double s = m.scale > 0 ? m.scale : 1.0;
    const double left = m.x / s, top = m.y / s;
    return {left, top, left + m.width / s, top + m.height / s};
}

std::optional<dispatch::Monitor> primary_or_first(const std::optional<dispatch::Monitor>& primary,
                                                  const std::vector<dispatch::Monitor>& monitors) {
    if (primary) return primary;
    if (!monitors.empty()) return monitors.front();
    return std::nullopt;
}

}  // namespace

LogicalPoint default_subtitle_position(const std::optional<dispatch::Monitor>& primary,
                                       const std::vector<dispatch::Monitor>& monitors) {
    const auto m = primary_or_first(primary, monitors);
    if (!m) return {100, 40};
    const auto r = logical(*m);
    const double width = r.right - r.left;
    // On a 1920-wide monitor at 0, x is (1920 - 800) / 2 = 560; on one narrower than 800 the max
    // keeps the left edge.
    return {std::max(r.left + (width - OVERLAY_WIDTH) / 2, r.left), r.top + 40};
}

LogicalPoint clamp_subtitle_position(double x, double y, const std::optional<dispatch::Monitor>& primary,
                                     const std::vector<dispatch::Monitor>& monitors) {
    std::optional<dispatch::Monitor> chosen;
    for (const auto& m : monitors) {
        const auto r = logical(m);
        // Right and bottom are exclusive, so a point on the edge two monitors share belongs to one
        // of them.
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) {
            chosen = m;
            break;
        }
    }
    if (!chosen) chosen = primary_or_first(primary, monitors);
    if (!chosen) return {std::max(x, 0.0), std::max(y, 0.0)};
    const auto r = logical(*chosen);
    if (r.right < x + OVERLAY_WIDTH) x = r.right - OVERLAY_WIDTH;
    // Must follow the right-edge step: on a 640-wide monitor at 0 that step gives -160, and this
    // brings x back to 0.
    x = std::max(x, r.left);
    if (r.bottom < y + OVERLAY_HEIGHT) y = r.bottom - OVERLAY_HEIGHT;
    y = std::max(y, r.top);
    return {x, y};
}

double clamp_overlay_height(double height) { return std::clamp(height, 120.0, 900.0); }

}  // namespace ql::subtitle
