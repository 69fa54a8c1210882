#pragma once
// Where the subtitle overlay goes, in logical pixels, as pure functions of the monitors.

#include <optional>
#include <vector>

#include "dispatch/monitor.h"

namespace ql::subtitle {

// The size used for placing and clamping, whatever the window's current size.
inline constexpr double OVERLAY_WIDTH = 800;
inline constexpr double OVERLAY_HEIGHT = 240;

struct LogicalPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPoint&, const LogicalPoint&) = default;
};

// Centred on the primary monitor (else the first), 40 px below its top; (100, 40) without
// any monitor.
LogicalPoint default_subtitle_position(const std::optional<dispatch::Monitor>& primary,
                                       const std::vector<dispatch::Monitor>& monitors);

// Keeps an 800 × 240 window inside the monitor holding (x, y) (else the primary, else the
// first); never left of or above it.
LogicalPoint clamp_subtitle_position(double x, double y, const std::optional<dispatch::Monitor>& primary,
                                     const std::vector<dispatch::Monitor>& monitors);

// The height the page may ask for.
double clamp_overlay_height(double height);

}  // namespace ql::subtitle
