#pragma once
// The state behind a ShellWindow; shared by the window's source files only.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/shell_window.h"

namespace ql::platform::shell {

class WebViewChannel;

// The GObject data key under which a window's GTK top-level carries its label (a copy).
inline constexpr const char* WINDOW_LABEL_KEY = "ql-window-label";
// The window the shell's dialogs belong to.
inline constexpr const char* MAIN_WINDOW_LABEL = "main";

struct ShellWindow::Impl {
    WindowSpec spec;
    GtkWidget* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::function<void(WindowEvent&)> handler;
    std::atomic<bool> loaded{false};
    // The channel of the page shown now; replaced at every page load.
    std::shared_ptr<WebViewChannel> channel;
    std::uint64_t generation = 0;
    int last_width = 0;
    int last_height = 0;
    // Main thread only: hidden and insensitive until released; a show asked meanwhile waits.
    bool held = false;
    bool show_requested = false;
    // Main thread only: the first paint of the first page, and who waits for it.
    bool painted = false;
    bool paint_probe_started = false;
    // When the first page first showed content, as its own paint timing tells; set with `painted`.
    std::optional<std::chrono::steady_clock::time_point> first_content;
    std::vector<std::function<void()>> paint_waiters;
};

// Before the window is shown: position, transparency, stacking, taskbar and which window
// functions (minimize, maximize, close) the window manager offers. Main thread.
void apply_desktop_options(GtkWindow* window, const WindowSpec& spec);

}  // namespace ql::platform::shell
