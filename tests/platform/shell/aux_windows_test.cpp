// The subtitle overlay and the floating ball as the window system sees them: place, size,
// depth, stacking and taskbar hints read back with xwininfo and xprop.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dispatch/app_handle.h"
#include "app/shell_windows.h"
#include "floating_ball/floating_ball.h"
#include "runtime/store_registry.h"
#include "platform/shell/shell_fixture.h"
#include "subtitle/subtitle_overlay.h"
#include "support/child_process.h"
#include "support/event_capture.h"
#include "support/temp_home.h"

// The same tests run on a screen drawn at scale 2, under a suite name of their own.
#ifdef QL_AUX_HIDPI
#define AuxWindows AuxWindowsScale2
#endif

namespace ql::test {
namespace {

using namespace platform::shell;
using namespace std::chrono_literals;
using json = nlohmann::json;

// The screen gui_run.sh starts, or the one its caller asked for.
int screen_scale() {
    const char* s = std::getenv("GDK_SCALE");
    // Unset and empty both count as 1. Only whole factors work, since atoi stops at a dot: "1.5"
    // reads as 1.
    return s && *s ? std::atoi(s) : 1;
}

const char* AUX_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<style>html,body{margin:0;background:transparent;width:100%;height:100%}</style></head>
<body onmousedown="window.clicked=(window.clicked||0)+1"></body></html>)";

// The exit status isn't looked at, so a failed tool shows up only as text in which the callers
// find nothing.
std::string x_tool(const std::vector<std::string>& argv) { return run_child(argv).out; }

// "Absolute upper-left X:  560" → 560
int xwininfo_field(const std::string& info, const std::string& name) {
    const auto at = info.find(name + ":");
    // A missing field reads as -1, which equals no size or position expected here, so polling
    // callers simply try again.
    if (at == std::string::npos) return -1;
    // The extra 1 steps over the colon and atoi skips the blanks after it. The search minds case,
    // so "Width" can't match "Border width".
    return std::atoi(info.c_str() + at + name.size() + 1);
}

// The form the X tools take after -id: 31 becomes "0x1f".
std::string hex_id(unsigned long id) {
    std::ostringstream s;
    s << "0x" << std::hex << id;
    return s.str();
}

// A file that can't be opened gives an empty string, on which json::parse then throws.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Members are destroyed in reverse order, so the directory outlives the app whose stores live in
// it. The sink is removed before any member goes.
struct AuxShell {
    TempDir dir{"ql-aux"};
    dispatch::AppHandle app;
    std::shared_ptr<EventCapture> events = std::make_shared<EventCapture>();

    AuxShell() {
        app.state().manage(std::make_shared<runtime::StoreRegistry>(dir.path()));
        app.events().add_sink("aux-test", events);
    }
    ~AuxShell() { app.events().remove_sink("aux-test"); }

    // The body runs inside run_shell's callback. Window access has to be installed first, because
    // the overlay and ball functions get just the app and no shell. A failed ASSERT in the body
    // returns from the body alone, so access is still cleared before the shell ends.
    void run(std::function<void(Shell&)> body) {
        ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                             .windows = {main_window_spec()}, .data_dir = dir.path(),
                             .assets = serve_pages({{"/index.html", {AUX_PAGE}}})};
        run_shell(std::move(options), [&](Shell& shell) {
            app::install_window_access(app, shell);
            body(shell);
            app::clear_window_access(app);
        });
    }
};

TEST(AuxWindows, OverlayOpensCentredOnTopAndRemembersWhereItWas) {
    AuxShell aux;
    const int s = screen_scale();
    aux.run([&](Shell& shell) {
        ASSERT_TRUE(subtitle::show_subtitle_overlay(aux.app));
        auto w = shell.window(subtitle::OVERLAY_LABEL);
        ASSERT_NE(w, nullptr);
        // The tools below address the window by its X id, so a non-zero id is awaited along with
        // visibility.
        ASSERT_TRUE(wait_until([&] { return w->is_visible() && w->x11_id() != 0; }));
        const auto id = hex_id(w->x11_id());
        std::string info;
        // Placement happens asynchronously, hence the polling; the last reading stays in info for
        // the checks that follow. Centred means 560 + 800 / 2 = 960, the middle of a screen 1920
        // logical pixels wide. At scale 2 the tool must report 1120 and 1600.
        EXPECT_TRUE(wait_until([&] {
            info = x_tool({"/usr/bin/xwininfo", "-id", id});
            return xwininfo_field(info, "Absolute upper-left X") == 560 * s && xwininfo_field(info, "Width") == 800 * s;
        })) << info;
        EXPECT_EQ(xwininfo_field(info, "Absolute upper-left Y"), 40 * s);
        EXPECT_EQ(xwininfo_field(info, "Height"), 240 * s);
        // Depth 32 means a visual with an alpha channel, which a transparent window needs.
        EXPECT_EQ(xwininfo_field(info, "Depth"), 32);
        const auto props = x_tool({"/usr/bin/xprop", "-id", id});
        EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
        EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
        // The size hints are in device pixels too: 400 by 120 reads as 800 by 240 at scale 2.
        EXPECT_NE(props.find("program specified minimum size: " + std::to_string(400 * s) + " by " +
                             std::to_string(120 * s)),
                  std::string::npos)
            << props;
        EXPECT_NE(props.find("program specified maximum size: " + std::to_string(1200 * s) + " by " +
                             std::to_string(900 * s)),
                  std::string::npos);
        // Undecorated: the Motif hints ask for no decorations.
        EXPECT_NE(props.find("_MOTIF_WM_HINTS"), std::string::npos);

        // Showing alone must already have written the store. Its numbers are logical, so they
        // carry no factor s, unlike the xwininfo ones.
        const auto stored = json::parse(read_text(aux.dir / subtitle::OVERLAY_STORE));
        EXPECT_EQ(stored["state"], (json{{"visible", true}, {"x", 560}, {"y", 40}}));
        EXPECT_EQ(aux.events->wait_for("subtitle-window-state", 2s), R"({"visible":true})");

        // Moved by the user, then hidden: the logical position is what the store keeps.
        w->move_physical(700 * s, 300 * s);
        // The move has to arrive before the hide, or the old position could be the one stored. At
        // scale 2 the frame goes to 1400, 600 and the store must still say 700, 300.
        ASSERT_TRUE(wait_until([&] { return w->physical_frame().x == 700 * s; }));
        ASSERT_TRUE(subtitle::hide_subtitle_overlay(aux.app));
        EXPECT_TRUE(wait_until([&] { return !w->is_visible(); }));
        const auto after = json::parse(read_text(aux.dir / subtitle::OVERLAY_STORE));
        EXPECT_EQ(after["state"], (json{{"visible", false}, {"x", 700}, {"y", 300}}));
        EXPECT_EQ(aux.events->wait_for("subtitle-window-state", 2s, 2), R"({"visible":false})");

        // Heights are clamped to the same bounds as the size hints: 50 rises to 120 and 2000 drops
        // to 900. This holds while the overlay is hidden.
        EXPECT_EQ(*subtitle::set_subtitle_overlay_height(aux.app, 50), 120);
        EXPECT_EQ(*subtitle::set_subtitle_overlay_height(aux.app, 2000), 900);
    });
}

TEST(AuxWindows, FloatingBallTakesClicksAndIsRecreatedAfterAClose) {
    AuxShell aux;
    const int s = screen_scale();
    aux.run([&](Shell& shell) {
        // Asked before the first show, the state must be false rather than an error.
        EXPECT_FALSE(floating_ball::get_floating_ball_state(aux.app));
        ASSERT_TRUE(floating_ball::show_floating_ball_window(aux.app));
        auto w = shell.window(floating_ball::BALL_LABEL);
        ASSERT_NE(w, nullptr);
        // The page must be loaded as well, since the click further down is counted by its script.
        ASSERT_TRUE(wait_until([&] { return w->is_visible() && w->x11_id() != 0 && w->page_loaded(); }));
        const auto id = hex_id(w->x11_id());
        std::string info;
        EXPECT_TRUE(wait_until([&] {
            info = x_tool({"/usr/bin/xwininfo", "-id", id});
            return xwininfo_field(info, "Width") == 56 * s && xwininfo_field(info, "Height") == 56 * s;
        })) << info;
        EXPECT_EQ(xwininfo_field(info, "Depth"), 32);
        EXPECT_TRUE(floating_ball::get_floating_ball_state(aux.app));

        // The pointer reaches the page: pass-through is off.
        w->move_physical(300 * s, 300 * s);
        ASSERT_TRUE(wait_until([&] { return w->physical_frame().x == 300 * s; }));
        // The click lands 20 logical pixels inside the 56-pixel ball. At scale 2 that is 640, with
        // the ball spanning 600 to 712.
        run_child({"/usr/bin/xdotool", "mousemove", std::to_string(300 * s + 20 * s), std::to_string(300 * s + 20 * s), "click",
                   "1"});
        // The click travels through the X server and the page, so the counter is polled. A failed
        // eval counts as "0" and is retried.
        EXPECT_TRUE(wait_until([&] { return eval(*w, "return window.clicked || 0;").value_or("0") != "0"; }, 5s));

        // Compact off and on keeps the centre.
        ASSERT_TRUE(floating_ball::set_floating_ball_compact(aux.app, false));
        // Growing from 56 to 160 adds 104, half of it on each side, so the left edge moves back by
        // 52. The centre stays at 328: 300 + 28 before, 248 + 80 after.
        EXPECT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.width == 160 * s && g.x == 300 * s - 52 * s;
        })) << w->physical_frame().width;

        // Drag commands belong to the ball.
        auto main = aux.app.get_window("main");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(floating_ball::floating_ball_drag_begin(*main).error().message, "not the floating ball window");

        // A close request from the window system: {visible:false}, and the next show builds it anew.
        w->close();
        // The 2 goes with the second event of this name, the first having come from the show
        // above.
        EXPECT_EQ(aux.events->wait_for("floating-ball-state", 5s, 2), R"({"visible":false})");
        // The label has to be free again before the next show, or the lookup after it could find
        // the old window.
        EXPECT_TRUE(wait_until([&] { return shell.window(floating_ball::BALL_LABEL) == nullptr; }));
        EXPECT_FALSE(floating_ball::get_floating_ball_state(aux.app));
        ASSERT_TRUE(floating_ball::show_floating_ball_window(aux.app));
        // There is no wait here, so show must have registered the new window by the time it
        // returns.
        EXPECT_NE(shell.window(floating_ball::BALL_LABEL), nullptr);
    });
}

}  // namespace
}  // namespace ql::test
