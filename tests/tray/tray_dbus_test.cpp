// The tray as a desktop's tray area sees it: the item registered with the watcher, its
// properties, its menu over dbusmenu, and clicks on the menu's items.

#include <gtest/gtest.h>

#include <fstream>

#include "dispatch/app_handle.h"
#include "app/shell_windows.h"
#include "platform/shell/shell_fixture.h"
#include "support/status_notifier_watcher.h"
#include "tray/tray.h"
#include "tray/tray_actions.h"

namespace ql::test {
namespace {

using namespace platform::shell;
using namespace std::chrono_literals;

const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head><body></body></html>)";

std::vector<std::string> rows(const std::vector<DbusMenuRow>& layout) {
    std::vector<std::string> out;
    for (const auto& r : layout) out.push_back(r.separator ? "---" : r.label + (r.enabled ? "" : " (off)"));
    return out;
}

std::vector<std::string> expected_rows(tray::TrayRecordingState state) {
    std::vector<std::string> out;
    for (const auto& r : tray::build_tray_menu(state)) out.push_back(r.separator ? "---" : r.label + (r.enabled ? "" : " (off)"));
    return out;
}

TEST(TrayDbus, ItemPropertiesMenusAndClicks) {
    StatusNotifierWatcher watcher;
    dispatch::AppHandle app;
    std::atomic<bool> recording{false}, paused{false};
    auto services = std::make_shared<tray::TrayServices>(tray::default_tray_services());
    services->is_recording = [&] { return recording.load(); };
    services->is_paused = [&] { return paused.load(); };
    services->pause = [&](dispatch::AppHandle& a) -> Result<void> {
        paused = true;
        tray::update_tray_menu_async(a);
        return {};
    };
    // Jobs run where they are started, so every refresh has ended when its trigger returns.
    services->spawn = [](std::function<void()> job) { job(); };
    services->refresh_delay = 0ms;
    tray::set_tray_services(services);
    tray::set_tray_icon_image(2, 2, std::vector<std::uint8_t>(16, 0xff));

    const auto dir = std::filesystem::temp_directory_path() / "ql-tray-dbus-test";
    ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                         .windows = {main_window_spec()}, .data_dir = dir,
                         .assets = serve_pages({{"/index.html", {PAGE}}})};
    run_shell(std::move(options), [&](Shell& shell) {
        app::install_window_access(app, shell);
        auto main = shell.window("main");
        ASSERT_TRUE(wait_until([&] { return main->page_loaded(); }));
        ASSERT_TRUE(tray::create_tray(app));
        const auto item = watcher.wait_for_item();
        ASSERT_TRUE(item);
        auto props = watcher.item_properties(*item);
        // Named after the program, so the desktop tells it from other programs' items.
        EXPECT_EQ(props["Id"], "quorumlane");
        EXPECT_EQ(props["Title"], "Quorumlane");
        EXPECT_EQ(props["Status"], "Active");
        const auto icon = std::filesystem::path(props["IconThemePath"]) / (props["IconName"] + ".png");
        std::ifstream png(icon, std::ios::binary);
        std::string magic(8, '\0');
        png.read(magic.data(), 8);
        EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n") << icon;

        auto layout_is = [&](tray::TrayRecordingState s) {
            return wait_until([&] { return rows(watcher.menu_layout(*item)) == expected_rows(s); }, 5s);
        };
        EXPECT_TRUE(layout_is(tray::TrayRecordingState::Stopped)) << ::testing::PrintToString(rows(watcher.menu_layout(*item)));
        for (auto s : {tray::TrayRecordingState::Starting, tray::TrayRecordingState::Recording,
                       tray::TrayRecordingState::Pausing, tray::TrayRecordingState::Paused,
                       tray::TrayRecordingState::Resuming, tray::TrayRecordingState::Stopping}) {
            SCOPED_TRACE(std::string(tray::state_name(s)));
            tray::set_tray_intermediate_state(app, s);
            EXPECT_TRUE(layout_is(s)) << ::testing::PrintToString(rows(watcher.menu_layout(*item)));
        }

        // A refresh follows the flags; a click on Pause runs the pause and its refresh.
        recording = true;
        tray::update_tray_menu_async(app);
        ASSERT_TRUE(layout_is(tray::TrayRecordingState::Recording));
        ASSERT_TRUE(watcher.click_label(*item, "\u23F8 Pause Recording"));
        EXPECT_TRUE(layout_is(tray::TrayRecordingState::Paused));
        // A refresh that changes nothing keeps the rows, so a click sent meanwhile still lands.
        auto ids = [&] {
            std::vector<std::int32_t> out;
            for (const auto& r : watcher.menu_layout(*item)) out.push_back(r.id);
            return out;
        };
        const auto before = ids();
        tray::update_tray_menu_async(app);
        EXPECT_EQ(ids(), before);

        // Settings brings the main window to the settings page.
        ASSERT_TRUE(watcher.click_label(*item, "Settings"));
        EXPECT_TRUE(wait_until([&] { return main->current_uri().ends_with("/settings"); }, 10s)) << main->current_uri();

        tray::destroy_tray();
        // The icon's runtime folder goes with it: none is left behind run after run.
        EXPECT_FALSE(std::filesystem::exists(icon.parent_path())) << icon;
        app::clear_window_access(app);
    });
    tray::set_tray_services(nullptr);
}

}  // namespace
}  // namespace ql::test
