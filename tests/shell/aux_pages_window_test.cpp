// The embedded subtitle overlay and floating ball pages in their real windows: the pages call
// the real commands, and the window system shows the sizes they asked for.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app/dispatch/app_handle.h"
#include "app/dispatch/dispatcher.h"
#include "app/dispatch/register_all.h"
#include "app/shell_windows.h"
#include "assets/asset_server.h"
#include "config/generated_context.h"
#include "floating_ball/floating_ball.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "runtime/store_registry.h"
#include "shell/shell_fixture.h"
#include "subtitle/subtitle_buffer.h"
#include "subtitle/subtitle_overlay.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace ql::test {
namespace {

using namespace platform::shell;
using namespace std::chrono_literals;

const config::GeneratedContext& context() {
    static const config::GeneratedContext built = [] {
        std::optional<config::GeneratedContext> c;
        std::thread([&] { c = config::build_generated_context(); }).join();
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
                           dispatch::CommandCall call{name, std::move(args), app.get_window(caller.window_label),
                                                      [reply](dispatch::CommandResult r) { reply(std::move(r)); }};
                           if (!dispatcher.handle_command(std::move(call)))
                               reply(Error{ErrorKind::NotFound, dispatch::not_found_error(name)});
                       }};

    PagesShell() {
        dispatch::register_all_commands(registry);
        ipc::register_app_commands(router, context());
        app.state().manage(std::make_shared<runtime::StoreRegistry>(dir.path()));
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
        });
    }
};

TEST(AuxPagesInWindows, OverlayIsSizedForFiveLinesThenForTheirTranslations) {
    PagesShell pages;
    subtitle::subtitle_buffer().clear();
    pages.run([&](Shell& shell) {
        ASSERT_TRUE(subtitle::show_subtitle_overlay(pages.app));
        auto w = shell.window(subtitle::OVERLAY_LABEL);
        ASSERT_NE(w, nullptr);
        // A loaded machine may take a while to start the web view.
        ASSERT_TRUE(wait_until([&] { return w->is_visible() && w->page_loaded(); }, 60s));
        const int s = w->scale_factor();
        EXPECT_TRUE(wait_until([&] { return w->physical_frame().height == 227 * s; })) << w->physical_frame().height;
        // The window's size comes before the page has drawn its placeholder.
        std::string placeholder;
        EXPECT_TRUE(wait_until([&] {
            placeholder = eval(*w, "return document.querySelector('.placeholder')?.textContent ?? '';").value_or("");
            return placeholder == "\"录音未开始\"";
        }, 30s)) << placeholder;

        subtitle::subtitle_buffer().push_segment({1, "大家好", false});
        subtitle::subtitle_buffer().push_translation({1, "Hello everyone"});
        EXPECT_TRUE(wait_until([&] { return w->physical_frame().height == 334 * s; })) << w->physical_frame().height;
        EXPECT_EQ(w->physical_frame().width, 800 * s);
    });
    subtitle::subtitle_buffer().clear();
}

TEST(AuxPagesInWindows, AClickOpensTheBallMenuAroundTheSameCentre) {
    PagesShell pages;
    pages.run([&](Shell& shell) {
        ASSERT_TRUE(floating_ball::show_floating_ball_window(pages.app));
        auto w = shell.window(floating_ball::BALL_LABEL);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(wait_until([&] { return w->is_visible() && w->x11_id() != 0 && w->page_loaded(); }, 60s));
        const int s = w->scale_factor();
        w->move_physical(400 * s, 400 * s);
        ASSERT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.x == 400 * s && g.width == 56 * s && g.height == 56 * s;
        }));
        // The page has reported its layout once it is ready for pointer input.
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return document.readyState;").value_or("") == "\"complete\""; }));
        const auto before = w->physical_frame();
        const int cx = before.x + before.width / 2, cy = before.y + before.height / 2;
        run_child({"/usr/bin/xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"});
        EXPECT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.width == 160 * s && g.height == 160 * s;
        }, 10s)) << w->physical_frame().width;
        const auto after = w->physical_frame();
        EXPECT_EQ(after.x + after.width / 2, cx);
        EXPECT_EQ(after.y + after.height / 2, cy);
        EXPECT_EQ(eval(*w, "return document.body.classList.contains('expanded');").value_or(""), "true");
    });
}

}  // namespace
}  // namespace ql::test
