#pragma once
// Plain records the shell exchanges with the rest of the program (no GTK types here).

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::platform::shell {

// The custom scheme that serves the embedded pages; the application origin is
// "quorumlane://localhost".
inline constexpr const char* APP_SCHEME = "quorumlane";
inline constexpr const char* APP_HOST = "localhost";
inline constexpr const char* APP_ORIGIN = "quorumlane://localhost";

struct WindowSpec {
    std::string label{};
    std::string title{};
    std::string page = "index.html";  // path inside the application origin
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0 = no minimum
    int min_height = 0;
    bool centered = false;
    bool decorated = true;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    // Auxiliary windows: where they open and how they sit on the desktop.
    bool positioned = false;  // open at (x, y), logical pixels, instead of the system's choice
    int x = 0;
    int y = 0;
    int max_width = 0;  // 0 = no maximum
    int max_height = 0;
    bool transparent = false;  // window and page background
    bool always_on_top = false;
    bool skip_taskbar = false;  // also skips the pager
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
};

// A monitor's whole area in physical pixels, and its scale.
struct MonitorInfo {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
};

struct Monitors {
    std::vector<MonitorInfo> all;
    int primary = -1;  // index into `all`; -1 when the display names none
};

// The monitors of the default display. Any thread (runs on the main thread).
Monitors list_monitors();

// One answer of the custom scheme. An empty csp sends no Content-Security-Policy header.
struct AssetResponse {
    std::string body;
    std::string mime;
    std::string csp;
};
// Called on the main thread with the request's path (as requested, percent escapes kept).
using AssetLookup = std::function<Result<AssetResponse>(const std::string& path)>;

enum class RunEvent { Ready, ExitRequested, Exit };

class WindowEvent {
public:
    enum class Kind { CloseRequested, Resized, Destroyed };
    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // Only meaningful for CloseRequested, and only inside the handler: the window stays open.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    Kind kind_;
    bool close_prevented_ = false;
};

// A disc in a window's logical pixels, centre from the window's top-left.
struct ShapeDisc {
    double cx = 0;
    double cy = 0;
    double r = 0;
};

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool decorated = false;
    bool maximized = false;
    bool minimized = false;
    bool focused = false;
};

}  // namespace ql::platform::shell
