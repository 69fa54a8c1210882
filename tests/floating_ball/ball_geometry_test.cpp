/*
 * Checks the placement arithmetic of the floating ball against numbers worked out by hand: keeping
 * a window on a monitor, starting and following a drag, resizing about the centre, choosing a
 * first place beside the main window, and the discs drawn inside the ball's window. Positions are
 * top-left corners in physical pixels, and lengths such as the radius or a gap are multiplied by
 * the monitor's scale first. No real window is opened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "floating_ball/ball_geometry.h"

namespace ql::floating_ball {
namespace {

// Two equal monitors side by side. They meet at x = 1920, which belongs to the right one.
const Monitor LEFT{0, 0, 1920, 1080, 1.0};
const Monitor RIGHT{1920, 0, 1920, 1080, 1.0};

TEST(BallGeometry, ClampToMonitor) {
    struct Case {
        const char* name;
        std::int32_t x, y, w, h;
        std::vector<Monitor> monitors;
        PhysicalPoint expected;
    };
    // The limit is the monitor's far edge less the window: 1920 - 56 = 1864 and 1080 - 56 = 1024.
    // At (1900,-40) the centre (1928,-12) is above both monitors; 20 px of the width lie over LEFT
    // and 36 over RIGHT, so RIGHT wins. At x = 1892 the centre is 1892 + 28 = 1920, already on
    // RIGHT. In the last row x + 56 does not fit in 32 bits, so the sums need a wider type.
    const Case cases[] = {
        {"past the right edge of a 1920 monitor", 1990, 500, 56, 56, {LEFT}, {1864, 500}},
        {"no monitors: unchanged", 5000, -9, 56, 56, {}, {5000, -9}},
        {"inside: unchanged", 100, 100, 56, 56, {LEFT, RIGHT}, {100, 100}},
        {"centre on no monitor: the one it overlaps most", 1900, -40, 56, 56, {LEFT, RIGHT}, {1920, 0}},
        {"overlap decides over list order", 1940, 1060, 56, 56, {LEFT, RIGHT}, {1940, 1024}},
        {"no overlap at all: the last monitor", 9000, 9000, 56, 56, {LEFT, RIGHT}, {3784, 1024}},
        {"centre on the boundary belongs to the right monitor", 1892, 10, 56, 56, {LEFT, RIGHT}, {1920, 10}},
        {"a monitor smaller than the window leaves it", 10, 10, 300, 300, {{0, 0, 200, 200, 1.0}}, {10, 10}},
        {"near the 32-bit limits", std::numeric_limits<std::int32_t>::max() - 10, 0, 56, 56, {LEFT}, {1864, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clamp_to_monitor(c.x, c.y, c.w, c.h, c.monitors, "drag"), c.expected);
    }
}

TEST(BallGeometry, ClampLogsOnlyAChange) {
    log::Capture capture;
    clamp_to_monitor(100, 100, 56, 56, {LEFT}, "show");
    EXPECT_TRUE(capture.messages().empty());
    clamp_to_monitor(1990, 500, 56, 56, {LEFT}, "drag");
    // The word passed by the caller becomes part of the message, next to the old and new
    // positions.
    EXPECT_TRUE(capture.contains("Floating ball drag: clamp (1990,500) 56x56 -> (1864,500) within monitor (0,0) 1920x1080"));
}

TEST(BallGeometry, DragAnchorUsesTheScaledRadius) {
    struct Case {
        const char* name;
        std::optional<double> scale;
        std::int32_t radius;
    };
    // The radius is 28 times the scale: 28 x 1.25 = 35. An unknown scale counts as 1.
    const Case cases[] = {{"scale 1", 1.0, 28}, {"scale 1.5", 1.5, 42}, {"scale 1.25", 1.25, 35}, {"unknown scale", std::nullopt, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ball sits in the middle of the 160 px window, so its corner is half the window less
        // the radius: at scale 1.5, 1000 + 80 - 42 = 1038.
        EXPECT_EQ(drag_anchor({1000, 500}, 160, 160, c.scale), (PhysicalPoint{1000 + 80 - c.radius, 500 + 80 - c.radius}));
    }
    EXPECT_EQ(drag_anchor({10, 20}, 160, 160, 1.0), (PhysicalPoint{62, 72}));  // x + 52
}

TEST(BallGeometry, DragTargetRoundsHalvesAwayFromZero) {
    // The movement is rounded before it is added: -10.5 becomes -11 and 500 - 11 = 489, whereas
    // rounding the sum 489.5 would give 490. With scale 2 below, -2.25 becomes -4.5, then -5,
    // giving 495.
    EXPECT_EQ(drag_target({500, 500}, 10.4, -10.5, 1.0), (PhysicalPoint{510, 489}));
    EXPECT_EQ(drag_target({500, 500}, 2.5, -2.25, 2.0), (PhysicalPoint{505, 495}));
    // The addition must stop at the 32-bit limit as well, not only the rounding.
    EXPECT_EQ(drag_target({std::numeric_limits<std::int32_t>::max(), 0}, 1e12, 0, 1.0).x,
              std::numeric_limits<std::int32_t>::max());
}

TEST(BallGeometry, RoundSaturate) {
    EXPECT_EQ(round_saturate(0.5), 1);
    EXPECT_EQ(round_saturate(-0.5), -1);
    // Converting a double that is out of range to an integer is undefined in C++, so the limits
    // and NaN have to be dealt with before the cast.
    EXPECT_EQ(round_saturate(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_saturate(-1e20), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(round_saturate(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(BallGeometry, CompactAndExpandedKeepTheCentre) {
    // Growing from 56 to 160 moves the corner by (160 - 56) / 2 = 52 up and left; shrinking adds
    // the 52 back, so repeated opening does not make the ball drift.
    const auto expanded = recentred({100, 100}, 56, 56, 160);
    EXPECT_EQ(expanded, (PhysicalPoint{48, 48}));
    EXPECT_EQ(recentred(expanded, 160, 160, 56), (PhysicalPoint{100, 100}));
}

TEST(BallGeometry, DefaultPlaceLeavesTheMainWindowFree) {
    const Monitor full_hd{0, 0, 1920, 1080, 1.0};
    const Monitor second{1920, 0, 1280, 1024, 1.0};
    struct Case {
        const char* name;
        MainWindowBox main;
        std::int32_t side;
        std::vector<Monitor> monitors;
        PhysicalPoint expected;
    };
    // Places are tried right, left, below, then above. Right of the third window needs 800 + 1100
    // + 20 + 56 = 1976, past 1920, so the ball goes left to 800 - 20 - 56 = 724. Below the low
    // window it would end at 150 + 900 + 20 + 56 = 1126, past 1080, so it goes above to 150 - 76 =
    // 74. At scale 2 the margins double: 820 + 2200 + 40 = 3060. With no monitor known, the right
    // side is taken unchecked.
    const Case cases[] = {
        // 20 px right of the window, level with the top of its pages (48 + 20 below its top).
        {"centred 1100 x 700", {{410, 190}, {1100, 700}, 1.0}, 56, {full_hd}, {1530, 258}},
        {"scaled twice", {{820, 380}, {2200, 1400}, 2.0}, 112, {{0, 0, 3840, 2160, 2.0}}, {3060, 516}},
        {"against the right edge: left of it", {{800, 100}, {1100, 700}, 1.0}, 56, {full_hd}, {724, 168}},
        {"as wide as the monitor: below it", {{0, 0}, {1920, 900}, 1.0}, 56, {full_hd}, {1864, 920}},
        {"wide and low on it: above it", {{0, 150}, {1920, 900}, 1.0}, 56, {full_hd}, {1864, 74}},
        {"room on the next monitor only counts on its own", {{820, 100}, {1100, 700}, 1.0}, 56, {full_hd, second},
         {744, 168}},
        {"filling its monitor: over its status bar", {{0, 0}, {1920, 1080}, 1.0}, 56, {full_hd}, {1864, 1024}},
        {"no monitor known", {{410, 190}, {1100, 700}, 1.0}, 56, {}, {1530, 258}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = default_ball_place(c.main, c.side, c.monitors);
        EXPECT_EQ(at, c.expected);
        // A window that fills its monitor leaves no free place, so overlap is expected in that row
        // alone.
        if (std::string_view(c.name).starts_with("filling")) continue;
        // No part of the ball lies on the main window.
        const bool apart = at.x + c.side <= c.main.pos.x || at.x >= c.main.pos.x + c.main.size.width ||
                           at.y + c.side <= c.main.pos.y || at.y >= c.main.pos.y + c.main.size.height;
        // Two boxes are apart when one ends before the other begins on either axis; touching edges
        // count as apart.
        EXPECT_TRUE(apart);
    }
}

TEST(BallGeometry, DrawnDiscsStayInsideTheWindowAndLeaveItsCorners) {
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "open menu");
        const double side = compact ? COMPACT_SIZE : EXPANDED_SIZE;
        const auto discs = drawn_discs(compact);
        // One disc for the ball alone, five with the menu open. Asserted first because discs[0] is
        // read next.
        ASSERT_EQ(discs.size(), compact ? 1u : 5u);
        EXPECT_EQ(discs[0].cx, side / 2);  // the ball in the middle
        EXPECT_EQ(discs[0].cy, side / 2);
        for (const auto& d : discs) {
            EXPECT_GE(d.cx - d.r, 0);
            EXPECT_LE(d.cx + d.r, side);
            EXPECT_GE(d.cy - d.r, 0);
            EXPECT_LE(d.cy + d.r, side);
            // Probes a point 2 px in from each corner; it must lie outside every disc, so nothing
            // is drawn in the corners.
            for (const auto& [x, y] : {std::pair{2.0, 2.0}, {side - 2, 2.0}, {2.0, side - 2}, {side - 2, side - 2}})
                EXPECT_GT(std::hypot(x - d.cx, y - d.cy), d.r);
        }
    }
}

}  // namespace
}  // namespace ql::floating_ball
