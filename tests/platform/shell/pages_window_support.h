#pragma once
// The shell as the application wires it, for the tests of the embedded pages in their real
// windows, and the X11 helpers they drive those windows with.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/wav_bytes.h"
#include "dispatch/app_handle.h"
#include "dispatch/dispatcher.h"
#include "dispatch/startup_ready.h"
#include "app/register_all.h"
#include "app/shell_windows.h"
#include "assets/asset_server.h"
#include "assets/generated_context.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "platform/shell/shell_window.h"
#include "runtime/store_registry.h"
#include "platform/shell/shell_fixture.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::test {

using namespace platform::shell;
using namespace std::chrono_literals;

inline const assets::GeneratedContext& context() {
    static const assets::GeneratedContext built = [] {
        std::optional<assets::GeneratedContext> c;
        std::thread([&] { c = assets::build_generated_context(); }).join();
        return std::move(*c);
    }();
    return built;
}

// The shell as the application wires it: the embedded pages, the real access list and every
// program command behind the dispatcher.
struct PagesShell {
    TempDir dir{"ql-aux-pages"};
    dispatch::Registry registry;
    dispatch::AppHandle app;
    dispatch::Dispatcher dispatcher{registry, app};
    ipc::Router router{context().access, [this](const ipc::CallContext& caller, std::string name, nlohmann::json args,
                                                 ipc::Reply reply) {
                           {
                               std::lock_guard lock(answered_mutex);
                               ++unanswered;
                           }
                           dispatch::CommandCall call{name, std::move(args), lend_window(caller.window_label),
                                                      [this, reply, name](dispatch::CommandResult r) {
                                                          reply(std::move(r));
                                                          answer_sent(name);
                                                      }};
                           if (!dispatcher.handle_command(std::move(call))) {
                               reply(Error{ErrorKind::NotFound, dispatch::not_found_error(name)});
                               answer_sent(name);
                           }
                       }};

    std::mutex answered_mutex;
    std::condition_variable all_answered;
    std::map<std::string, int> answered_calls;
    int unanswered = 0;  // calls still running, on the pool for the asynchronous ones
    int windows_lent = 0;  // calls that hold their caller's window; a call lets it go after its answer

    // The caller's window for one call, counted until the call lets it go. Counted before the
    // look-up, so a wait that saw none lent finds the look-up cleared for later calls.
    std::shared_ptr<dispatch::Window> lend_window(const std::string& label) {
        {
            std::lock_guard lock(answered_mutex);
            ++windows_lent;
        }
        auto window = app.get_window(label);
        if (!window) {
            window_returned();
            return nullptr;
        }
        dispatch::Window* raw = window.get();
        return std::shared_ptr<dispatch::Window>(raw, [this, held = std::move(window)](dispatch::Window*) mutable {
            held.reset();
            window_returned();
        });
    }

    void window_returned() {
        std::lock_guard lock(answered_mutex);
        if (--windows_lent == 0) all_answered.notify_all();
    }

    void answer_sent(const std::string& name) {
        std::lock_guard lock(answered_mutex);
        ++answered_calls[name];
        if (--unanswered == 0) all_answered.notify_all();
    }

    // How many calls of the command have had their answer sent to the page.
    int answered(const std::string& name) {
        std::lock_guard lock(answered_mutex);
        return answered_calls[name];
    }

    PagesShell() {
        // The program's setup says so once its settings are in place; this shell has them from
        // the start. Unsaid, the streaming warm-up the main page asks for waited its 30 s for
        // it and held the end of the test process as long.
        dispatch::startup_settings_ready().raise();
        app::register_all_commands(registry);
        ipc::register_app_commands(router, context());
        app.state().manage(std::make_shared<runtime::StoreRegistry>(dir.path()));
    }

    // A page's last calls may still run on the pool when the test ends: their answers reach
    // this object, so it waits for them.
    ~PagesShell() {
        std::unique_lock lock(answered_mutex);
        all_answered.wait(lock, [this] { return unanswered == 0; });
    }

    void run(std::function<void(Shell&)> body) {
        ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                             .windows = {main_window_spec()}, .data_dir = dir.path(),
                             .assets = [](const std::string& path) -> Result<AssetResponse> {
                                 auto served = assets::serve_asset(context().assets, &context().security.csp, path);
                                 if (!served) return served.error();
                                 return AssetResponse{std::move(served->body), std::move(served->content_type),
                                                      served->content_security_policy.value_or("")};
                             },
                             .router = &router};
        run_shell(std::move(options), [&](Shell& shell) {
            app::install_window_access(app, shell);
            body(shell);
            app::clear_window_access(app);
            // The shell ends once every call has let its window go; the main loop still runs
            // for what those calls ask of their windows.
            std::unique_lock lock(answered_mutex);
            if (!all_answered.wait_for(lock, 120s, [this] { return windows_lent == 0; }))
                ADD_FAILURE() << windows_lent << " command call(s) still hold their window";
        });
    }
};

// True while the X window is mapped and viewable, as the window system reports it.
inline bool x_viewable(unsigned long id) {
    if (id == 0) return false;
    return run_child({"/usr/bin/xwininfo", "-id", std::to_string(id)}).out.find("Map State: IsViewable") != std::string::npos;
}

// The viewable windows that the window manager would manage (every GTK top-level carries a
// class); pop-ups such as completion lists are left out.
inline std::set<std::string> visible_windows() {
    std::set<std::string> ids;
    std::istringstream lines(run_child({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "."}).out);
    for (std::string id; std::getline(lines, id);) {
        if (id.empty()) continue;
        const auto info = run_child({"/usr/bin/xwininfo", "-id", id}).out;
        if (info.find("Override Redirect State: no") != std::string::npos) ids.insert(id);
    }
    return ids;
}

// Waits for a viewable window that is not among `known`; empty when none came. A loaded
// machine may take many seconds to build a file chooser.
inline std::string new_window(const std::set<std::string>& known) {
    std::string found;
    wait_until([&] {
        for (const auto& id : visible_windows())
            if (!known.contains(id)) found = id;
        return !found.empty();
    }, 90s);
    return found;
}

// Gives the window the keyboard, waits until GTK has it, and presses the keys, one xdotool
// argument each.
inline void press(const std::string& window, std::vector<std::string> keys) {
    run_child({"/usr/bin/xdotool", "windowfocus", "--sync", window});
    ASSERT_TRUE(wait_until([&] { return toplevel_has_keyboard(std::stoul(window)); })) << "window " << window << " did not get the keyboard";
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_child(argv);
}

inline std::string base64(const std::string& bytes) {
    static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? DIGITS[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

// A short 16-bit mono WAV at 16 kHz whose samples depend on `seed`, so two files differ.
inline std::string wav_bytes(int seed) {
    std::vector<std::int16_t> samples(800);
    for (std::uint32_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 97 + static_cast<std::uint32_t>(seed) * 31) % 4000);
    return wav_text(1, 16, 1, 16000, raw_bytes(samples));
}

}  // namespace ql::test
