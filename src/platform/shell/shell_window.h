#pragma once
// One top-level window of the shell with its web view. Every operation may be called from
// any thread: it runs on the main thread, and the calling thread waits for it (except the
// asynchronous ones, which take a completion). GTK types stay in the source file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>
#include <utility>
#include <cstdint>

#include "common/result.h"
#include "platform/shell/shell_types.h"

namespace ql::platform::shell {

class Shell;

// How long a window's first-paint waiters wait for a paint that does not come.
inline constexpr std::chrono::milliseconds FIRST_PAINT_FALLBACK{5000};

// Test hook: while set, print() writes the page to this PDF file without a dialog.
void set_print_to_file(std::optional<std::filesystem::path> pdf);

// True while the process's top-level with that X11 id (a shell window or one of the shell's
// dialogs) holds the keyboard focus as GTK sees it: a key pressed now reaches its focused
// widget. Any thread.
bool toplevel_has_keyboard(unsigned long x11_id);

class ShellWindow : public std::enable_shared_from_this<ShellWindow> {
public:
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::string& label() const { return label_; }

    void show();
    void unminimize();
    void set_focus();
    void minimize();
    void toggle_maximize();
    bool is_maximized() const;
    // Asks the window to close: the window's event handler sees CloseRequested first.
    void close();
    // Destroys the window at once, without a close request; its label is free on return.
    void destroy();
    std::string title() const;
    // Starts printing the page through the system print dialog, parented to this window
    // (or into the PDF file set by set_print_to_file). Returns before printing begins.
    void print();
    // Starts a pointer-driven move of the window from where the pointer is now.
    void start_dragging();
    // The window's icon from 8-bit RGBA pixels, row by row.
    Result<void> set_icon_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);
    void resize(int width, int height);
    WindowGeometry geometry() const;
    // The address the web view shows now.
    std::string current_uri() const;

    // Runs the body of an async JavaScript function in the page; the result is its JSON
    // text ("null" for undefined). Completion on the main thread.
    void evaluate(std::string function_body, std::function<void(Result<std::string>)> done);
    // Writes a PNG of the visible web content. Completion on the main thread.
    void snapshot_png(std::filesystem::path file, std::function<void(Result<void>)> done);

    // Called on the main thread for each window event, before the shell acts on it.
    void set_event_handler(std::function<void(WindowEvent&)> handler);

    // True once the page has finished its first load.
    bool page_loaded() const;
    // Calls `done` on the main thread once the first page has been painted (two animation
    // frames after its load finished), or FIRST_PAINT_FALLBACK after this call when no paint
    // comes (a window kept hidden paints nothing). At once when that has already happened.
    // Any thread.
    void when_first_painted(std::function<void()> done);
    // When the first page first showed content (its first contentful paint, which comes before
    // the load and the frames the waiters above wait for), on the steady clock. Known once
    // those waiters have run, and only when the page reported it. Main thread.
    std::optional<std::chrono::steady_clock::time_point> first_content_painted() const;

    // Placement (shell_window_placement.cpp). Physical pixels = logical × scale.
    void hide();
    bool is_visible() const;
    int scale_factor() const;
    // Outer (frame) rectangle in physical pixels.
    WindowGeometry physical_frame() const;
    // The content area's size in physical pixels.
    std::pair<int, int> physical_inner_size() const;
    void move_physical(int x, int y);
    void move_logical(double x, double y);
    // Also for a window that the user cannot resize.
    void resize_logical(double width, double height);
    void set_keep_above(bool above);
    // True: pointer input goes through the window to what lies below.
    void set_input_passthrough(bool passthrough);
    // Without a compositing manager the window is cut to the discs (what its page draws), input
    // included (the X server takes no input outside a window's shape); with one, or with no
    // discs, it is whole. Each call replaces the last and takes effect after the moves and
    // resizes asked before it.
    void shape_to_discs(std::vector<ShapeDisc> discs);
    // The X11 window id (0 before the window is realised); for tests.
    unsigned long x11_id() const;

private:
    friend class Shell;
    friend struct WindowFactory;
    friend class WebViewChannel;
    struct Impl;
    ShellWindow(Shell& shell, std::string label);
    // Ends the hold of a held window: it becomes sensitive and shows when its definition or a
    // request meanwhile asked for it. Main thread only.
    void release();
    // At the shell's end: the window goes from the screen and its page from the router, without
    // a window event, whoever still holds this object (a command call finishing on the pool).
    // Main thread only.
    void close_for_exit();

    Shell& shell_;
    std::string label_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::platform::shell
