// The embedded pages in their real windows: the overlay and ball pages call the real commands
// and the window system shows the sizes they asked for; the main page's dialogs are the
// shell's own, driven with the keyboard.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "floating_ball/floating_ball.h"
#include "platform/shell/pages_window_support.h"
#include "shared/recording_flags.h"
#include "subtitle/subtitle_buffer.h"
#include "subtitle/subtitle_overlay.h"

namespace ql::test {
namespace {

// openbox on the test's X server, for as long as the value lives.
class WindowManager {
public:
    WindowManager() {
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // True once the manager has announced itself on the root window.
    bool running() const {
        // A loaded machine may take a while to start it.
        return pid_ > 0 && wait_until([] {
            return run_child({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
        }, std::chrono::seconds(60));
    }

private:
    pid_t pid_ = -1;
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
        // The resize and the move that recentres it reach the X server one after the other, so
        // wait for the frame they end in.
        EXPECT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.width == 160 * s && g.height == 160 * s && g.x + g.width / 2 == cx && g.y + g.height / 2 == cy;
        }, 10s)) << w->physical_frame().x << "," << w->physical_frame().y << " " << w->physical_frame().width;
        EXPECT_EQ(eval(*w, "return document.body.classList.contains('expanded');").value_or(""), "true");
    });
}

// The bars' drawn heights, sampled in the page for `ms`: how often any of them changed, and for
// each bar the heights it showed (scale factors to two places; 1 when it is not transformed).
constexpr const char* SAMPLE_BALL_BARS = R"JS(
  const bars = [...document.querySelectorAll('#bars i')];
  const height = (el) => { const t = getComputedStyle(el).transform; return t === 'none' ? 1 : new DOMMatrix(t).d; };
  const shown = bars.map(() => new Set());
  let last = null, changes = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const now = bars.map((el) => Math.round(height(el) * 100) / 100);
    now.forEach((v, i) => shown[i].add(v));
    if (last !== null && now.some((v, i) => v !== last[i])) changes++;
    last = now;
    await new Promise((r) => setTimeout(r, 5));
  }
  return { changes, heights: shown.map((s) => [...s].sort()) };)JS";

TEST(AuxPagesInWindows, TheBallsBarsPulseTenTimesASecondWhileRecordingAndStandStillAfter) {
    PagesShell pages;
    shared::IS_RECORDING = true;
    pages.run([&](Shell& shell) {
        ASSERT_TRUE(floating_ball::show_floating_ball_window(pages.app));
        auto w = shell.window(floating_ball::BALL_LABEL);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(wait_until([&] { return w->is_visible() && w->page_loaded(); }, 60s));
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return document.body.classList.contains('recording');").value_or("") == "true"; }, 30s));
        const auto pulsing = nlohmann::json::parse(eval(*w, "const ms = 1800;" + std::string(SAMPLE_BALL_BARS), 30s).value_or("null"));
        ASSERT_TRUE(pulsing.is_object()) << pulsing;
        // Drawn freely the held 50 ms steps would change 36 times in 1.8 s; a loaded machine
        // only draws fewer.
        EXPECT_GE(pulsing["changes"].get<int>(), 3) << pulsing;
        EXPECT_LE(pulsing["changes"].get<int>(), 21) << pulsing;
        for (const auto& heights : pulsing["heights"]) EXPECT_GE(heights.size(), 2u) << pulsing;

        shared::IS_RECORDING = false;
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return document.body.classList.contains('recording');").value_or("") == "false"; }, 30s));
        const auto still = nlohmann::json::parse(eval(*w, "const ms = 700;" + std::string(SAMPLE_BALL_BARS), 30s).value_or("null"));
        ASSERT_TRUE(still.is_object()) << still;
        EXPECT_EQ(still["changes"], 0) << still;
        EXPECT_EQ(still["heights"], nlohmann::json::parse("[[1],[1],[1],[1],[1]]")) << still;
    });
    shared::IS_RECORDING = false;
}

TEST(AuxPagesInWindows, TheBallShrinksBackWhereItStoodAfterEachMenuUse) {
    PagesShell pages;
    pages.run([&](Shell& shell) {
        ASSERT_TRUE(floating_ball::show_floating_ball_window(pages.app));
        auto w = shell.window(floating_ball::BALL_LABEL);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(wait_until([&] { return w->is_visible() && w->x11_id() != 0 && w->page_loaded(); }, 60s));
        const int s = w->scale_factor();
        // Clear of the centred main window, which the menu's item raises.
        w->move_physical(150 * s, 150 * s);
        const auto at_home = [&] {
            const auto g = w->physical_frame();
            return g.x == 150 * s && g.y == 150 * s && g.width == 56 * s && g.height == 56 * s;
        };
        ASSERT_TRUE(wait_until(at_home));
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return document.readyState;").value_or("") == "\"complete\""; }));
        for (int use = 1; use <= 3; ++use) {
            SCOPED_TRACE(use);
            const auto ball = w->physical_frame();
            run_child({"/usr/bin/xdotool", "mousemove", std::to_string(ball.x + ball.width / 2),
                       std::to_string(ball.y + ball.height / 2), "click", "1"});
            ASSERT_TRUE(wait_until([&] { return w->physical_frame().width == 160 * s; }, 30s)) << w->physical_frame().width;
            // The item's centre in page pixels, once its opening animation has ended.
            const auto centre = eval(*w, "const el = document.querySelector('.item[data-action=main]');"
                                         "await Promise.all(el.getAnimations().map((a) => a.finished));"
                                         "const r = el.getBoundingClientRect();"
                                         "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
            ASSERT_TRUE(centre.has_value());
            const auto xy = nlohmann::json::parse(*centre);
            const auto menu = w->physical_frame();
            run_child({"/usr/bin/xdotool", "mousemove", std::to_string(menu.x + xy[0].get<int>() * s),
                       std::to_string(menu.y + xy[1].get<int>() * s), "click", "1"});
            EXPECT_TRUE(wait_until(at_home, 30s)) << w->physical_frame().x << "," << w->physical_frame().y << " "
                                                  << w->physical_frame().width << "x" << w->physical_frame().height;
        }
    });
}

TEST(AuxPagesInWindows, TheMainPagesBallSwitchShowsWhetherTheBallIsMapped) {
    PagesShell pages;
    pages.run([&](Shell& shell) {
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        // The switch's title names what a click does: hiding means the ball is shown.
        const std::string find_switch =
            "const titles = {'显示悬浮球': false, '隐藏悬浮球': true, 'Show floating ball': false, 'Hide floating ball': true};"
            "const b = [...document.querySelectorAll('button')].find((x) => x.title in titles);";
        const auto page_says = [&]() -> std::string {
            return eval(*main, find_switch + "return b ? titles[b.title] : null;").value_or("");
        };
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && page_says() == "false"; }, 60s)) << page_says();
        for (int click = 1; click <= 4; ++click) {
            SCOPED_TRACE(click);
            const bool shown = click % 2 == 1;
            ASSERT_EQ(eval(*main, find_switch + "b.click(); return 0;").value_or(""), "0");
            ASSERT_TRUE(wait_until([&] { return pages.answered("toggle_floating_ball") == click; }));
            auto ball = shell.window(floating_ball::BALL_LABEL);
            ASSERT_NE(ball, nullptr);
            EXPECT_TRUE(wait_until([&] { return x_viewable(ball->x11_id()) == shown; }));
            EXPECT_TRUE(wait_until([&] { return page_says() == (shown ? "true" : "false"); })) << page_says();
        }
    });
}

TEST(AuxPagesInWindows, TheOverlayToggleOpensItAgainAfterTheWindowManagerClosedIt) {
    WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    PagesShell pages;
    pages.run([&](Shell& shell) {
        ASSERT_EQ(subtitle::toggle_subtitle_overlay(pages.app).value_or(false), true);
        auto w = shell.window(subtitle::OVERLAY_LABEL);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(wait_until([&] { return x_viewable(w->x11_id()); }, 60s));
        const auto id = std::to_string(w->x11_id());
        w.reset();
        run_child({"/usr/bin/xdotool", "windowactivate", "--sync", id, "key", "alt+F4"});
        ASSERT_TRUE(wait_until([&] { return shell.window(subtitle::OVERLAY_LABEL) == nullptr; }));
        EXPECT_FALSE(subtitle::load_subtitle_overlay_state(pages.app).visible);

        EXPECT_EQ(subtitle::toggle_subtitle_overlay(pages.app).value_or(false), true);
        w = shell.window(subtitle::OVERLAY_LABEL);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(wait_until([&] { return x_viewable(w->x11_id()); }, 60s));
    });
}

TEST(AuxPagesInWindows, PageConfirmationsAreTitledWithTheApplicationsNameAndKeepTheAnswer) {
    PagesShell pages;
    pages.run([&](Shell& shell) {
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && main->x11_id() != 0; }, 60s));
        const struct {
            const char* key;
            const char* answers;
        } cases[] = {{"Return", "[true]"}, {"Escape", "[true,false]"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            const auto known = visible_windows();
            // confirm() holds the page until it is answered, and with it the script's own answer:
            // that answer is awaited only once the dialog is done.
            auto queued = std::make_shared<std::promise<Result<std::string>>>();
            auto queued_answer = queued->get_future();
            main->evaluate("setTimeout(() => { (window.__answers = window.__answers || []).push(confirm('删除这条记录？')); }, 0); return 0;",
                           [queued](Result<std::string> r) { queued->set_value(std::move(r)); });
            const auto dialog = new_window(known);
            ASSERT_FALSE(dialog.empty()) << "no dialog appeared";
            EXPECT_EQ(run_child({"/usr/bin/xdotool", "getwindowname", dialog}).out, "Quorumlane\n");
            press(dialog, {"key", c.key});
            ASSERT_TRUE(wait_until([&] { return queued_answer.wait_for(0s) == std::future_status::ready; }));
            EXPECT_EQ(queued_answer.get().value_or(""), "0");
            EXPECT_TRUE(wait_until([&] { return eval(*main, "return window.__answers ?? [];").value_or("") == c.answers; }));
        }
    });
}

}  // namespace
}  // namespace ql::test
