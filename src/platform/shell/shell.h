#pragma once
// The desktop shell: GTK windows hosting WebKit web views, the embedded pages served through
// a custom scheme, page calls through a script message handler, events by script
// evaluation. One per process; built and run on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/shell/shell_types.h"

namespace ql::ipc {
class PageChannel;
class Router;
}

namespace ql::platform::shell {

class ShellWindow;

struct ShellOptions {
    std::string product_name{};
    std::string version{};      // what "plugin:app|version" answers
    std::string identifier{};   // names the application's data folder
    std::vector<WindowSpec> windows{};  // created when the shell runs
    // Web storage and caches live below this folder and persist between runs.
    std::filesystem::path data_dir{};
    bool developer_tools = false;
    AssetLookup assets{};
    // Custom properties of the pages that hold a font-family list, with the list the pages
    // declare ("--font-sans", "…, Arial, sans-serif"): the pages get each without the families
    // no installed font answers to (same drawing, less font matching in the web process).
    std::vector<std::pair<std::string, std::string>> font_stacks{};
    // Gets every page message; the shell attaches one channel per loaded page. Must outlive
    // the shell.
    ipc::Router* router = nullptr;
    // The setup step: once, on the main thread, after the windows exist and before any window
    // or page event is handled. A dialog of the step runs its own event loop, so until the step
    // returns the configured windows stay hidden and insensitive and page calls wait.
    std::function<void()> on_ready{};
    // Every run event, on the main thread; Exit exactly once, after the event loop ended.
    std::function<void(RunEvent)> on_run_event{};
};

class Shell {
public:
    // Initialises GTK (the X11 backend when GDK_BACKEND is unset) on the calling thread, which becomes the
    // main thread. Fails when no display can be opened.
    static Result<std::unique_ptr<Shell>> build(ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the configured windows, runs the setup step and the event loop until an exit is
    // requested, then delivers the exit event. Returns the exit code.
    int run();

    // From any thread; the first request wins, later ones are ignored.
    void request_exit(int code);
    // Exits with code 0 and starts the program again with the same arguments.
    void request_restart();

    std::shared_ptr<ShellWindow> window(std::string_view label) const;
    std::vector<std::shared_ptr<ShellWindow>> windows() const;
    // Main thread only (other threads: run_on_main).
    Result<std::shared_ptr<ShellWindow>> create_window(const WindowSpec& spec);

    // Registers the shell's own keys with the router: window controls of the calling window,
    // the open dialog, opening web addresses, process exit and restart.
    void register_shell_keys(ipc::Router& router);

    const ShellOptions& options() const { return options_; }

private:
    friend class ShellWindow;
    friend struct WindowFactory;
    struct Impl;
    explicit Shell(ShellOptions options);
    // A held window stays hidden and insensitive until the shell releases it.
    Result<std::shared_ptr<ShellWindow>> create_window(const WindowSpec& spec, bool held);
    void window_destroyed(const std::string& label);
    // While the setup step runs: keeps a page message for afterwards and answers true.
    bool hold_page_message(const std::shared_ptr<ipc::PageChannel>& channel, const std::string& message);
    Result<AssetResponse> serve(const std::string& path);

    ShellOptions options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::platform::shell
