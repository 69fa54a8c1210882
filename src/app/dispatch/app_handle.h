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
};

class AppHandle {
public:
    using WindowLookup = std::function<std::shared_ptr<Window>(std::string_view label)>;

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

private:
    ManagedState state_;
    runtime::EventBus* events_;
    mutable std::shared_mutex lookup_mutex_;
    WindowLookup lookup_;
};

}  // namespace ql::dispatch
