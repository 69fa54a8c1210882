#pragma once
// The application handle as commands see it: managed state, the event bus and the shell's
// windows by label. The shell creates one per process and installs its window lookup.

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <utility>
#include <shared_mutex>
#include <string_view>

#include "dispatch/managed_state.h"
#include "dispatch/monitor.h"
#include "common/result.h"
#include "runtime/events.h"

namespace ql::dispatch {

// A shell window, as far as commands use it. Implemented by the shell; the operations are
// carried out on the main thread and wait for it.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> set_focus() = 0;
    // Starts a pointer-driven move; returns once the request is handed to the shell.
    virtual Result<void> start_dragging() { return Error{ErrorKind::Unsupported, "this window cannot be moved"}; }
    // Starts printing the page (the system print dialog, this window as parent); returns
    // before printing begins.
    virtual Result<void> print() { return Error{ErrorKind::Unsupported, "this window cannot print"}; }
    // Ends the window at once, without a close request; its label is free on return.
    virtual Result<void> destroy() { return Error{ErrorKind::Unsupported, "this window cannot be destroyed"}; }

    // Placement and visibility; positions and outer sizes in physical pixels unless named
    // logical. The defaults answer that the window cannot do it.
    virtual Result<void> hide() { return unsupported(); }
    virtual Result<void> unminimize() { return unsupported(); }
    virtual Result<bool> is_visible() const { return unsupported(); }
    virtual Result<PhysicalPoint> outer_position() const { return unsupported(); }
    virtual Result<PhysicalSize> outer_size() const { return unsupported(); }
    virtual Result<PhysicalSize> inner_size() const { return unsupported(); }
    virtual Result<double> scale_factor() const { return unsupported(); }
    virtual Result<void> set_outer_position(PhysicalPoint) { return unsupported(); }
    virtual Result<void> set_logical_position(double, double) { return unsupported(); }
    virtual Result<void> set_logical_inner_size(double, double) { return unsupported(); }
    virtual Result<void> set_always_on_top(bool) { return unsupported(); }
    virtual Result<void> set_ignore_cursor_events(bool) { return unsupported(); }
    // The parts of a transparent window its page draws on. Where the screen cannot show
    // transparency (no compositing manager), the window is cut to them, so the rest shows what
    // lies beneath instead of an opaque square; elsewhere the window stays whole.
    virtual Result<void> set_drawn_discs(const std::vector<WindowDisc>&) { return unsupported(); }
    // The monitors of the window's display; an error when they cannot be listed.
    virtual Result<std::vector<Monitor>> available_monitors() const { return unsupported(); }
    // Runs a script in the page; its result is not waited for.
    virtual Result<void> eval(const std::string&) { return unsupported(); }
    // Called on the main thread when the window is asked to close; the close goes on.
    virtual void on_close_requested(std::function<void()>) {}

protected:
    static Error unsupported() { return Error{ErrorKind::Unsupported, "the window cannot do this"}; }
};

// A window a command opens on its own.
struct WindowRequest {
    std::string label{};
    std::string title{};
    std::string page{};  // path inside the application origin
    int width = 800;     // inner size, logical pixels
    int height = 600;
    bool centered = false;
    bool decorated = true;
    bool resizable = true;
    // Placement and look of auxiliary windows.
    std::optional<std::pair<double, double>> position{};  // logical pixels
    int min_width = 0;  // 0: none
    int min_height = 0;
    int max_width = 0;  // 0: none
    int max_height = 0;
    bool visible = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
};

class AppHandle {
public:
    using WindowLookup = std::function<std::shared_ptr<Window>(std::string_view label)>;
    using WindowFactory = std::function<Result<std::shared_ptr<Window>>(const WindowRequest& request)>;

    explicit AppHandle(runtime::EventBus& events = runtime::EventBus::global()) : events_(&events) {}
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    ManagedState& state() { return state_; }
    const ManagedState& state() const { return state_; }
    runtime::EventBus& events() const { return *events_; }

    // Installed by the shell once its window registry exists.
    void set_window_lookup(WindowLookup lookup);
    // The window with this label, or nullptr (also before the shell installed its lookup).
    std::shared_ptr<Window> get_window(std::string_view label) const;
    // Installed by the shell with its lookup.
    void set_window_factory(WindowFactory factory);
    // The error text is the shell's; an error too before the shell installed its factory.
    Result<std::shared_ptr<Window>> create_window(const WindowRequest& request) const;

    // The window system's monitors, installed by the shell; empty and none before that.
    struct Monitors {
        std::vector<Monitor> all{};
        std::optional<Monitor> primary{};
    };
    using MonitorLookup = std::function<Monitors()>;
    void set_monitor_lookup(MonitorLookup lookup);
    Monitors monitors() const;

    // Quitting the application (the tray's Quit); installed by the shell. Without it, nothing.
    void set_quit_handler(std::function<void()> quit);
    void quit() const;

private:
    ManagedState state_;
    runtime::EventBus* events_;
    mutable std::shared_mutex lookup_mutex_;
    WindowLookup lookup_;
    WindowFactory factory_;
    MonitorLookup monitors_;
    std::function<void()> quit_;
};

}  // namespace ql::dispatch
