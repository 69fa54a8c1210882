#pragma once
// A window the configuration lists (only "main"; the other windows are made while running).

#include <optional>
#include <string>

namespace ql::config {

enum class WindowTheme { Light, Dark };

struct WindowConfig {
    std::string label;
    bool create = true;        // created at start-up
    std::string url;           // a page of the embedded assets
    std::string title;
    double width = 800, height = 600;  // logical pixels
    std::optional<double> min_width, min_height, max_width, max_height;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;   // system frame and title bar
    bool shadow = true;
    bool transparent = false;
    bool fullscreen = false, maximized = false;
    bool visible = true, focus = true, focusable = true;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false;
    std::optional<WindowTheme> theme;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool incognito = false;           // web storage persists between runs
    bool browser_extensions = false;
    bool use_https_scheme = false;
};

}  // namespace ql::config
