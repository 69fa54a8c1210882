#pragma once
// A monitor as the window system reports it: its whole area in physical pixels and its
// scale factor.

#include <cstdint>

namespace ql::dispatch {

struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1.0;
};

struct PhysicalPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPoint&, const PhysicalPoint&) = default;
};

// A disc in a window's own logical pixels, its centre measured from the window's top-left.
struct WindowDisc {
    double cx = 0;
    double cy = 0;
    double r = 0;
};

struct PhysicalSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

}  // namespace ql::dispatch
