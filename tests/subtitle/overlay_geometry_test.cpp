/*
 * Pins down the window geometry with tables of monitors: where the subtitle window first appears,
 * how a wanted position is pulled back onto a monitor, and the range its height may take. The
 * functions under test get the monitors as plain arguments, so no real display is needed.
 * Positions are logical pixels, meaning a monitor's pixel size divided by its scale.
 */
#include <gtest/gtest.h>

#include "subtitle/overlay_geometry.h"

namespace ql::subtitle {
namespace {

using dispatch::Monitor;

const Monitor FULL_HD{0, 0, 1920, 1080, 1.0};

TEST(OverlayGeometry, DefaultPosition) {
    struct Case {
        const char* name;
        std::optional<Monitor> primary;
        std::vector<Monitor> all;
        LogicalPoint expected;
    };
    // The expected x values follow from a window 800 wide: (1920 - 800) / 2 = 560, and 1920 +
    // (1280 - 800) / 2 = 2160. On the 600 wide monitor centring would give -100 from its edge, so
    // x stops at the edge.
    const Case cases[] = {
        {"centred on a 1920 x 1080 primary", FULL_HD, {FULL_HD}, {560, 40}},
        {"no monitor at all", std::nullopt, {}, {100, 40}},
        {"no primary: the first monitor", std::nullopt, {{1920, 0, 1280, 1024, 1.0}, FULL_HD}, {1920 + 240, 40}},
        {"scale 2 works in logical pixels", Monitor{0, 0, 3840, 2160, 2.0}, {}, {560, 40}},
        {"scale 1.25", Monitor{0, 0, 2400, 1350, 1.25}, {}, {560, 40}},
        {"narrower than the window: its left edge", Monitor{100, 0, 600, 800, 1.0}, {}, {100, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_subtitle_position(c.primary, c.all), c.expected);
    }
}

TEST(OverlayGeometry, ClampKeepsTheWindowOnAMonitor) {
    const Monitor right{1920, 0, 2560, 1440, 1.0};
    const Monitor hidpi{0, 0, 3000, 1800, 1.5};  // 2000 x 1200 logical
    struct Case {
        const char* name;
        double x, y;
        std::optional<Monitor> primary;
        std::vector<Monitor> all;
        LogicalPoint expected;
    };
    // The limits leave room for a window of 800 x 240: 1920 - 800 = 1120 and 1080 - 240 = 840. On
    // the scaled monitor that is 2000 - 800 = 1200 and 1200 - 240 = 960.
    const Case cases[] = {
        {"pulled back from the bottom right", 1500, 950, FULL_HD, {FULL_HD}, {1120, 840}},
        {"already inside stays", 560, 40, FULL_HD, {FULL_HD}, {560, 40}},
        {"(0, 0) stays (0, 0)", 0, 0, FULL_HD, {FULL_HD}, {0, 0}},
        {"on no monitor: onto the primary", -5000, 300, FULL_HD, {FULL_HD, right}, {0, 300}},
        {"on no monitor, no primary: the first", 9000, 9000, std::nullopt, {right, FULL_HD}, {3680, 1200}},
        {"the second monitor holds the point", 4400, 100, FULL_HD, {FULL_HD, right}, {3680, 100}},
        {"half-open: the right edge belongs to the next", 1920, 10, FULL_HD, {FULL_HD, right}, {1920, 10}},
        {"scaled monitor in logical pixels", 1900, 1100, hidpi, {hidpi}, {1200, 960}},
        {"no monitors: never negative", -10, -20, std::nullopt, {}, {0, 0}},
        {"no monitors: positive unchanged", 5000, 20, std::nullopt, {}, {5000, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clamp_subtitle_position(c.x, c.y, c.primary, c.all), c.expected);
    }
}

TEST(OverlayGeometry, HeightRange) {
    EXPECT_EQ(clamp_overlay_height(50), 120);
    EXPECT_EQ(clamp_overlay_height(2000), 900);
    EXPECT_EQ(clamp_overlay_height(333.5), 333.5);
}

}  // namespace
}  // namespace ql::subtitle
