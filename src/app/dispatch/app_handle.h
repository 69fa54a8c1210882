#pragma once
// The application handle as commands see it: managed state, the event bus and the shell's
// windows by label. The shell creates one per process and installs its window lookup.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/managed_state.h"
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

private:
    ManagedState state_;
    runtime::EventBus* events_;
    mutable std::shared_mutex lookup_mutex_;
    WindowLookup lookup_;
    WindowFactory factory_;
};

}  // namespace ql::dispatch
