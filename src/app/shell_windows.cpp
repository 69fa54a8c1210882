#include "app/shell_windows.h"

#include "platform/shell/main_thread.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace ql::app {
namespace {

namespace shell = platform::shell;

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

private:
    std::shared_ptr<shell::ShellWindow> window_;
};

}  // namespace

void install_window_access(dispatch::AppHandle& app, shell::Shell& s) {
    shell::Shell* shell_ptr = &s;
    app.set_window_lookup([shell_ptr](std::string_view label) -> std::shared_ptr<dispatch::Window> {
        auto w = shell_ptr->window(label);
        return w ? std::make_shared<CommandWindow>(std::move(w)) : nullptr;
    });
    app.set_window_factory(
        [shell_ptr](const dispatch::WindowRequest& r) -> Result<std::shared_ptr<dispatch::Window>> {
            const shell::WindowSpec spec{.label = r.label,
                                         .title = r.title,
                                         .page = r.page,
                                         .width = r.width,
                                         .height = r.height,
                                         .centered = r.centered,
                                         .decorated = r.decorated,
                                         .resizable = r.resizable};
            auto created = shell::run_on_main([shell_ptr, &spec] { return shell_ptr->create_window(spec); });
            if (!created) return std::move(created).error();
            return std::shared_ptr<dispatch::Window>(std::make_shared<CommandWindow>(std::move(*created)));
        });
}

void clear_window_access(dispatch::AppHandle& app) {
    app.set_window_lookup(nullptr);
    app.set_window_factory(nullptr);
}

}  // namespace ql::app
