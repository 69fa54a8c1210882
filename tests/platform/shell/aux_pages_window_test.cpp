// The embedded pages in their real windows: the overlay and ball pages call the real commands
// and the window system shows the sizes they asked for; the main page's dialogs are the
// shell's own, driven with the keyboard.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

// The floating ball's window once it is mapped and its page loaded; null when it never is.
std::shared_ptr<ShellWindow> shown_ball(PagesShell& pages, Shell& shell) {
    if (!floating_ball::show_floating_ball_window(pages.app)) return nullptr;
    auto w = shell.window(floating_ball::BALL_LABEL);
    if (!w || !wait_until([&] { return w->is_visible() && w->x11_id() != 0 && w->page_loaded(); }, 60s)) return nullptr;
    return w;
}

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
        // The window's size comes before the page has drawn its placeholder, whose words follow
        // the interface language (the browser pages check those).
        std::string placeholder;
        EXPECT_TRUE(wait_until([&] {
            placeholder = eval(*w, "return document.querySelector('.placeholder')?.textContent ?? '';").value_or("");
            return placeholder.size() > 2;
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
        auto w = shown_ball(pages, shell);
        ASSERT_NE(w, nullptr);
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
        auto w = shown_ball(pages, shell);
        ASSERT_NE(w, nullptr);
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
        auto w = shown_ball(pages, shell);
        ASSERT_NE(w, nullptr);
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
            // The ball slides back to its compact place after a menu use; a click before it is
            // there misses it.
            ASSERT_TRUE(eval(*w, "await Promise.all(document.getElementById('ball').getAnimations().map((a) => a.finished));"
                                 "return 0;"));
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

// The screen's pixels in a rectangle (physical pixels), as the X server shows them: rgb24 rows.
std::string screen_pixels(int x, int y, int w, int h) {
    const char* display = std::getenv("DISPLAY");
    return run_child({"/usr/bin/ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                      std::to_string(w) + "x" + std::to_string(h), "-i",
                      std::string(display ? display : ":0") + "+" + std::to_string(x) + "," + std::to_string(y),
                      "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
        .out;
}

// A place in a square window, in its logical pixels, and whether the window's page draws there
// (true) or the screen shows what lies beneath (false).
struct PixelSpot {
    const char* name;
    int x, y;
    bool drawn;
};

// Waits until the screen shows the square window of `side` logical pixels at (left, top)
// (physical) as the spots say, the page drawn or the colour beneath; the X server may show a
// window's new cut or paint a moment after it was asked for.
void expect_spots(int left, int top, int side, int scale, const std::string& beneath, const std::vector<PixelSpot>& spots) {
    const int size = side * scale;
    const auto pixel = [&](const std::string& image, const PixelSpot& p) {
        return image.substr((static_cast<std::size_t>(p.y * scale) * size + p.x * scale) * 3, 3);
    };
    std::string shown;
    const bool settled = wait_until([&] {
        shown = screen_pixels(left, top, size, size);
        if (shown.size() != static_cast<std::size_t>(size * size * 3)) return false;
        for (const auto& p : spots)
            if ((pixel(shown, p) == beneath) == p.drawn) return false;
        return true;
    });
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(size * size * 3));
    for (const auto& p : spots) {
        SCOPED_TRACE(p.name);
        if (p.drawn) EXPECT_NE(pixel(shown, p), beneath);
        else EXPECT_EQ(pixel(shown, p), beneath);
    }
    EXPECT_TRUE(settled);
}

// The test's X server runs no compositing manager: the ball's window is cut to what its page
// draws, open and compact, so the square's transparent parts show what lies beneath it.
TEST(AuxPagesInWindows, TheBallCoversOnlyWhatItDraws) {
    PagesShell pages;
    pages.run([&](Shell& shell) {
        auto w = shown_ball(pages, shell);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return document.readyState;").value_or("") == "\"complete\""; }));
        const int s = w->scale_factor();
        // Beneath: the centred main window, painted one colour from edge to edge.
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded(); }, 60s));
        ASSERT_TRUE(eval(*main, "const cover = document.createElement('div');"
                                "Object.assign(cover.style, {position: 'fixed', inset: '0', zIndex: '2147483647', background: 'rgb(30, 120, 200)'});"
                                "document.documentElement.append(cover); return 0;"));
        const std::string beneath("\x1e\x78\xc8");
        // Where the open menu will stand, inside the main window, before the ball comes.
        const int side = 160 * s, left = 700 * s, top = 400 * s;
        w->move_physical(100 * s, 100 * s);
        ASSERT_TRUE(wait_until([&] { return w->physical_frame().x == 100 * s; }));
        ASSERT_TRUE(wait_until([&] {
            const auto image = screen_pixels(left, top, side, side);
            if (image.size() != static_cast<std::size_t>(side * side * 3)) return false;
            for (std::size_t at = 0; at < image.size(); at += 3)
                if (image.compare(at, 3, beneath) != 0) return false;
            return true;
        })) << "the main window's colour is not beneath";

        w->move_physical(752 * s, 452 * s);
        ASSERT_TRUE(wait_until([&] { return w->physical_frame().x == 752 * s; }));
        // The click once the page has the pointer over the ball, so it lands on the moved window.
        run_child({"/usr/bin/xdotool", "mousemove", std::to_string(780 * s), std::to_string(480 * s)});
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return !!document.querySelector('#ball:hover');").value_or("") == "true"; }));
        run_child({"/usr/bin/xdotool", "click", "1"});
        ASSERT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.x == left && g.y == top && g.width == side;
        }, 30s)) << w->physical_frame().x << "," << w->physical_frame().y << " " << w->physical_frame().width;
        ASSERT_TRUE(eval(*w, "await Promise.all([...document.querySelectorAll('.item, #ball')].flatMap((el) => el.getAnimations())"
                             ".map((a) => a.finished)); return 0;"));
        // The square's corners and the space under the ball are beneath; the ball and the items
        // are the page's.
        expect_spots(left, top, 160, s, beneath,
                     {{"top-left corner", 4, 4, false}, {"top-right corner", 155, 4, false},
                      {"bottom-left corner", 4, 155, false}, {"bottom-right corner", 155, 155, false},
                      {"under the ball", 80, 140, false}, {"ball", 80, 80, true},
                      {"left item", 34, 80, true}, {"upper left item", 57, 40, true},
                      {"upper right item", 103, 40, true}, {"right item", 126, 80, true}});
        // The pointer stayed on the ball through the resize, the move and the cut: the menu is open.
        EXPECT_EQ(eval(*w, "return document.body.classList.contains('expanded');").value_or(""), "true");

        // On a corner the pointer is off the window, on the main window beneath: the menu closes
        // as when the pointer leaves it, and the ball shrinks back, cut to its disc again.
        run_child({"/usr/bin/xdotool", "mousemove", std::to_string(left + 4 * s), std::to_string(top + 4 * s)});
        ASSERT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.x == 752 * s && g.y == 452 * s && g.width == 56 * s;
        }, 30s)) << w->physical_frame().x << "," << w->physical_frame().y << " " << w->physical_frame().width;
        ASSERT_TRUE(eval(*w, "await Promise.all(document.getElementById('ball').getAnimations().map((a) => a.finished)); return 0;"));
        expect_spots(752 * s, 452 * s, 56, s, beneath,
                     {{"top-left corner", 2, 2, false}, {"bottom-right corner", 53, 53, false}, {"ball", 28, 28, true}});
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
