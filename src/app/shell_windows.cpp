/*
 * Gives commands their access to the shell's windows and monitors through three callbacks stored
 * in the application handle. A lookup or a creation yields a shell window wrapped in an adapter,
 * and calls on that adapter go straight to the window it shares. The lookup and factory callbacks
 * hold a plain pointer to the shell, so they must be cleared before the shell ends. Creation is
 * the one step here that is moved to the main thread; the other calls run on whichever thread
 * makes them.
 */
#include "app/shell_windows.h"

#include <cmath>

#include "platform/shell/main_thread.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace ql::app {
namespace {

namespace shell = platform::shell;

// Takes a new reading of the monitors on each call, so a screen plugged in or removed shows up at
// the next call.
dispatch::AppHandle::Monitors app_monitors() {
    const auto listed = shell::list_monitors();
    dispatch::AppHandle::Monitors out;
    for (const auto& m : listed.all) out.all.push_back({m.x, m.y, m.width, m.height, static_cast<double>(m.scale)});
    // The primary monitor is an index into the list, and the copy above keeps the order, so the
    // index fits the copy too: with two monitors and primary 1, it picks the second. A negative
    // index leaves primary unset.
    if (listed.primary >= 0) out.primary = out.all[static_cast<std::size_t>(listed.primary)];
    return out;
}

// Adapter between the window interface that commands use and a shell window. The actions return
// success once the call has been made; they pass on no outcome from the window itself.
class CommandWindow : public dispatch::Window {
public:
    explicit CommandWindow(std::shared_ptr<shell::ShellWindow> window) : window_(std::move(window)) {}
    std::string label() const override { return window_->label(); }
    Result<void> show() override {
        window_->show();
        return {};
    }
    Result<void> set_focus() override {
        window_->set_focus();
        return {};
    }
    Result<void> start_dragging() override {
        window_->start_dragging();
        return {};
    }
    Result<void> print() override {
        window_->print();
        return {};
    }
    Result<void> destroy() override {
        window_->destroy();
        return {};
    }
    Result<void> hide() override {
        window_->hide();
        return {};
    }
    Result<void> unminimize() override {
        window_->unminimize();
        return {};
    }
    Result<bool> is_visible() const override { return window_->is_visible(); }
    // Position and outer size both come from the physical frame, but each call reads it anew, so a
    // move or resize between the two calls can give values from different moments.
    Result<dispatch::PhysicalPoint> outer_position() const override {
        const auto g = window_->physical_frame();
        return dispatch::PhysicalPoint{g.x, g.y};
    }
    Result<dispatch::PhysicalSize> outer_size() const override {
        const auto g = window_->physical_frame();
        return dispatch::PhysicalSize{g.width, g.height};
    }
    Result<dispatch::PhysicalSize> inner_size() const override {
        const auto [w, h] = window_->physical_inner_size();
        return dispatch::PhysicalSize{w, h};
    }
    Result<double> scale_factor() const override { return static_cast<double>(window_->scale_factor()); }
    Result<void> set_outer_position(dispatch::PhysicalPoint p) override {
        window_->move_physical(p.x, p.y);
        return {};
    }
    // Takes logical units, unlike set_outer_position, which takes physical pixels; the two differ
    // wherever the scale factor is not 1.
    Result<void> set_logical_position(double x, double y) override {
        window_->move_logical(x, y);
        return {};
    }
    Result<void> set_logical_inner_size(double w, double h) override {
        window_->resize_logical(w, h);
        return {};
    }
    Result<void> set_always_on_top(bool on) override {
        window_->set_keep_above(on);
        return {};
    }
    Result<void> set_ignore_cursor_events(bool ignore) override {
        window_->set_input_passthrough(ignore);
        return {};
    }
    // Copies the discs into the shell's own type, in the order given; an empty list is passed on
    // as an empty shape.
    Result<void> set_drawn_discs(const std::vector<dispatch::WindowDisc>& discs) override {
        std::vector<shell::ShapeDisc> shape;
        for (const auto& d : discs) shape.push_back({d.cx, d.cy, d.r});
        window_->shape_to_discs(std::move(shape));
        return {};
    }
    Result<std::vector<dispatch::Monitor>> available_monitors() const override { return app_monitors().all; }
    Result<void> eval(const std::string& script) override {
        // The script's result or error is dropped in the empty callback, so success here does not
        // mean that the script ran without error.
        window_->evaluate(script, [](Result<std::string>) {});
        return {};
    }
    void on_close_requested(std::function<void()> listener) override {
        // Events of other kinds are ignored. The listener is not given the event, so it can react
        // to a close request but cannot change it.
        window_->set_event_handler([listener = std::move(listener)](shell::WindowEvent& e) {
            if (e.kind() == shell::WindowEvent::Kind::CloseRequested) listener();
        });
    }

private:
    // Shared ownership keeps the window object alive for as long as a command holds the adapter.
    std::shared_ptr<shell::ShellWindow> window_;
};

}  // namespace

void install_window_access(dispatch::AppHandle& app, shell::Shell& s) {
    shell::Shell* shell_ptr = &s;
    // Each lookup builds a new adapter, so two lookups of one label give different pointers to the
    // same window; compare labels, not pointers. An unknown label gives null.
    app.set_window_lookup([shell_ptr](std::string_view label) -> std::shared_ptr<dispatch::Window> {
        auto w = shell_ptr->window(label);
        return w ? std::make_shared<CommandWindow>(std::move(w)) : nullptr;
    });
    app.set_window_factory(
        [shell_ptr](const dispatch::WindowRequest& r) -> Result<std::shared_ptr<dispatch::Window>> {
            // Without a requested position, positioned is false and x and y are just 0. With one,
            // lround rounds halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
            const shell::WindowSpec spec{.label = r.label,
                                         .title = r.title,
                                         .page = r.page,
                                         .width = r.width,
                                         .height = r.height,
                                         .min_width = r.min_width,
                                         .min_height = r.min_height,
                                         .centered = r.centered,
                                         .decorated = r.decorated,
                                         .resizable = r.resizable,
                                         .visible = r.visible,
                                         .positioned = r.position.has_value(),
                                         .x = r.position ? static_cast<int>(std::lround(r.position->first)) : 0,
                                         .y = r.position ? static_cast<int>(std::lround(r.position->second)) : 0,
                                         .max_width = r.max_width,
                                         .max_height = r.max_height,
                                         .transparent = r.transparent,
                                         .always_on_top = r.always_on_top,
                                         .skip_taskbar = r.skip_taskbar,
                                         .minimizable = r.minimizable,
                                         .maximizable = r.maximizable,
                                         .closable = r.closable};
            // The lambda borrows spec from this frame. That holds because run_on_main returns the
            // created window, so it cannot return before the lambda has run.
            auto created = shell::run_on_main([shell_ptr, &spec] { return shell_ptr->create_window(spec); });
            if (!created) return std::move(created).error();
            return std::shared_ptr<dispatch::Window>(std::make_shared<CommandWindow>(std::move(*created)));
        });
    app.set_monitor_lookup([] { return app_monitors(); });
}

// Drops the callbacks and with them the stored shell pointer. Adapters handed out earlier keep
// their windows.
void clear_window_access(dispatch::AppHandle& app) {
    app.set_window_lookup(nullptr);
    app.set_window_factory(nullptr);
    app.set_monitor_lookup(nullptr);
}

}  // namespace ql::app
