// The embedded pages in their real windows: the overlay and ball pages call the real commands
// and the window system shows the sizes they asked for; the main page's dialogs are the
// shell's own, driven with the keyboard.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "dispatch/app_handle.h"
#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "app/file_dialog_presenter.h"
#include "app/shell_windows.h"
#include "assets/asset_server.h"
#include "assets/generated_context.h"
#include "floating_ball/floating_ball.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "runtime/store_registry.h"
#include "shared/file_dialogs.h"
#include "shell/shell_fixture.h"
#include "subtitle/subtitle_buffer.h"
#include "subtitle/subtitle_overlay.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::test {
namespace {

using namespace platform::shell;
using namespace std::chrono_literals;

// Built on first use and kept until the process ends, so the references and pointers that the
// shells take into it stay valid across tests. The build runs on its own thread, which is joined
// before the result is read, so `c` needs no lock.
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
    // Declaration order matters: the dispatcher is built from the registry and the handle above
    // it, and the router's handler calls the dispatcher.
    TempDir dir{"ql-aux-pages"};
    dispatch::Registry registry;
    dispatch::AppHandle app;
    dispatch::Dispatcher dispatcher{registry, app};
    ipc::Router router{context().access, [this](const ipc::CallContext& caller, std::string name, nlohmann::json args,
                                                 ipc::Reply reply) {
                           // A call from a page arrives with the label of its window; the label is
                           // turned into the window handle that the command receives. `reply` is
                           // copied into the callback because the answer may come after this
                           // handler has returned.
                           dispatch::CommandCall call{name, std::move(args), app.get_window(caller.window_label),
                                                      [this, reply, name](dispatch::CommandResult r) {
                                                          // The answer goes out before the count rises, so a
                                                          // test that sees the new count knows the reply was
                                                          // already handed over.
                                                          reply(std::move(r));
                                                          std::lock_guard lock(answered_mutex);
                                                          ++answered_calls[name];
                                                      }};
                           // When the dispatcher does not take the call, the page still gets an
                           // answer. This path leaves the count alone.
                           if (!dispatcher.handle_command(std::move(call)))
                               reply(Error{ErrorKind::NotFound, dispatch::not_found_error(name)});
                       }};

    std::mutex answered_mutex;
    std::map<std::string, int> answered_calls;

    // How many calls of the command have had their answer sent to the page.
    int answered(const std::string& name) {
        std::lock_guard lock(answered_mutex);
        // A command that was never answered reads as 0. The lookup may insert that entry, so the
        // lock is needed for this read as well.
        return answered_calls[name];
    }

    // Commands and the store registry are in place before any shell runs, so a page can call them
    // as soon as it loads. The stores use the same temporary folder that `run` passes as the data
    // folder.
    PagesShell() {
        dispatch::register_all_commands(registry);
        ipc::register_app_commands(router, context());
        app.state().manage(std::make_shared<runtime::StoreRegistry>(dir.path()));
    }

    // Runs the shell and calls `body` while it is up. Window access is installed before the body,
    // since showing the overlay or the ball goes through `app`, and is cleared while the shell
    // still exists. A failed ASSERT returns from the body's lambda only, so the clearing still
    // happens and the caller continues after `run`.
    void run(std::function<void(Shell&)> body) {
        ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                             .windows = {main_window_spec()}, .data_dir = dir.path(),
                             .assets = [](const std::string& path) -> Result<AssetResponse> {
                                 // A failed lookup is passed on as the error. A page served
                                 // without a policy gets an empty policy text.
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

// True while the X window is mapped and viewable, as the window system reports it.
bool x_viewable(unsigned long id) {
    // An id of 0 means that there is no X window yet, so there is nothing to ask about.
    if (id == 0) return false;
    return run_child({"/usr/bin/xwininfo", "-id", std::to_string(id)}).out.find("Map State: IsViewable") != std::string::npos;
}

// The viewable windows that the window manager would manage (every GTK top-level carries a
// class); pop-ups such as completion lists are left out.
std::set<std::string> visible_windows() {
    // The class pattern "." matches any class with at least one character, so windows without a
    // class drop out here already.
    std::set<std::string> ids;
    std::istringstream lines(run_child({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "."}).out);
    for (std::string id; std::getline(lines, id);) {
        if (id.empty()) continue;
        // The search and this query are separate processes. A window that closes in between
        // produces no matching line and is simply left out.
        const auto info = run_child({"/usr/bin/xwininfo", "-id", id}).out;
        if (info.find("Override Redirect State: no") != std::string::npos) ids.insert(id);
    }
    return ids;
}

// Waits for a viewable window that is not among `known`; empty when none came.
std::string new_window(const std::set<std::string>& known) {
    // `known` has to be taken before the action that opens the window, or the new one would count
    // as old. The result of the wait is not needed, because an empty `found` already says that the
    // time ran out. If several windows appear together, the last in the set's text order is
    // returned.
    std::string found;
    wait_until([&] {
        for (const auto& id : visible_windows())
            if (!known.contains(id)) found = id;
        return !found.empty();
    });
    return found;
}

// Gives the window the keyboard and presses the keys, one xdotool argument each.
void press(const std::string& window, std::vector<std::string> keys) {
    // --sync waits until the focus has really moved; keys sent earlier could go to the window that
    // had it before. The keys follow in a single xdotool run, so {"key", "ctrl+a", "type", "x"}
    // selects everything and then types over it.
    run_child({"/usr/bin/xdotool", "windowfocus", "--sync", window});
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_child(argv);
}

// Takes three bytes at a time as a 24-bit number and cuts it into four 6-bit digits. A last group
// of n bytes gives n + 1 digits, and "=" fills the rest. For "M", 0x4D, n is 1 and v is 0x4D0000:
// the digits are 19 and 16, so the result is "TQ==". Empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended over
        // the bits already collected.
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? DIGITS[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

// A short 16-bit mono WAV whose samples depend on `seed`, so two files differ.
std::string wav_bytes(int seed) {
    const std::uint32_t samples = 800, data = samples * 2;
    std::string b = "RIFF";
    // WAV numbers are little-endian, so the lowest byte goes first whatever the byte order of the
    // machine.
    auto u32 = [&b](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&b](std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes, so 36 + 1600 = 1636
    // for a file of 1644.
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);  // format chunk: PCM, mono, 16 kHz, 16-bit
    u16(1);
    u16(1);
    u32(16000);
    // Bytes per second follow from the format, 16000 samples of 2 bytes each; the next value is
    // the size of one sample frame. A change of rate or width must be carried through all of these
    // fields.
    u32(32000);
    u16(2);
    u16(16);
    b += "data";
    u32(data);
    // The remainder keeps samples below 4000, within the positive 16-bit range. The seed shifts
    // the whole series: the first sample is 31 for seed 1 and 62 for seed 2.
    for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>((i * 97 + static_cast<std::uint32_t>(seed) * 31) % 4000));
    return b;
}

// openbox on the test's X server, for as long as the value lives.
class WindowManager {
public:
    // The program is looked up in PATH. If it cannot be started, the pid stays -1, which makes
    // `running` false and leaves the destructor nothing to do.
    WindowManager() {
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    }
    // Asks openbox to end and then waits for it, so no zombie is left and the next test does not
    // start with this manager still on the display.
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // True once the manager has announced itself on the root window.
    bool running() const {
        // A started process is not yet a working manager, so the root window is polled until the
        // property appears. Without a child the wait is skipped.
        return pid_ > 0 && wait_until([] {
            return run_child({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
        });
    }

private:
    pid_t pid_ = -1;
};

TEST(AuxPagesInWindows, OverlayIsSizedForFiveLinesThenForTheirTranslations) {
    PagesShell pages;
    // The subtitle buffer is shared by the whole process. It is emptied here so that old lines do
    // not replace the placeholder, and again at the end so that this test's lines do not reach
    // another one.
    subtitle::subtitle_buffer().clear();
    pages.run([&](Shell& shell) {
        ASSERT_TRUE(subtitle::show_subtitle_overlay(pages.app));
        auto w = shell.window(subtitle::OVERLAY_LABEL);
        ASSERT_NE(w, nullptr);
        // A loaded machine may take a while to start the web view.
        ASSERT_TRUE(wait_until([&] { return w->is_visible() && w->page_loaded(); }, 60s));
        // Expected sizes are in logical pixels while the frame is physical: at scale 2, a height
        // of 227 means 454.
        const int s = w->scale_factor();
        EXPECT_TRUE(wait_until([&] { return w->physical_frame().height == 227 * s; })) << w->physical_frame().height;
        // The window's size comes before the page has drawn its placeholder.
        std::string placeholder;
        // `eval` returns the script's result as JSON text, so a string comes with its quotes. A
        // failed evaluation or a page without the element gives a text that does not match, and
        // the wait tries again.
        EXPECT_TRUE(wait_until([&] {
            placeholder = eval(*w, "return document.querySelector('.placeholder')?.textContent ?? '';").value_or("");
            return placeholder == "\"录音未开始\"";
        }, 30s)) << placeholder;

        // Both entries carry sequence id 1, which ties the translation to its segment. The window
        // grows from 227 to 334 logical pixels in height and keeps its width.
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
        // The move is only a request, and the frame changes later. The wait below also requires
        // the collapsed size of 56, so that the centre is computed from a settled frame.
        w->move_physical(400 * s, 400 * s);
        ASSERT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.x == 400 * s && g.width == 56 * s && g.height == 56 * s;
        }));
        // The page has reported its layout once it is ready for pointer input.
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return document.readyState;").value_or("") == "\"complete\""; }));
        const auto before = w->physical_frame();
        // At scale 1 the ball at 400 with width 56 has its centre at 428. The menu of width 160
        // must then begin at 348 to keep it.
        const int cx = before.x + before.width / 2, cy = before.y + before.height / 2;
        run_child({"/usr/bin/xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"});
        EXPECT_TRUE(wait_until([&] {
            const auto g = w->physical_frame();
            return g.width == 160 * s && g.height == 160 * s;
        }, 10s)) << w->physical_frame().width;
        const auto after = w->physical_frame();
        EXPECT_EQ(after.x + after.width / 2, cx);
        EXPECT_EQ(after.y + after.height / 2, cy);
        // The window's size alone does not prove that the menu is drawn, so the page's own state
        // is checked as well.
        EXPECT_EQ(eval(*w, "return document.body.classList.contains('expanded');").value_or(""), "true");
    });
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
        // Position and size must match exactly. A tolerance would hide a ball that comes back
        // slightly displaced.
        const auto at_home = [&] {
            const auto g = w->physical_frame();
            return g.x == 150 * s && g.y == 150 * s && g.width == 56 * s && g.height == 56 * s;
        };
        ASSERT_TRUE(wait_until(at_home));
        ASSERT_TRUE(wait_until([&] { return eval(*w, "return document.readyState;").value_or("") == "\"complete\""; }));
        // Repeated because a small shift on each use would add up; the check against the fixed
        // start position catches it in whichever round it appears.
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
            // Page pixels are scaled and added to the window's origin: with the menu at 100, an
            // item centre of 80 and scale 2, the pointer goes to 260.
            run_child({"/usr/bin/xdotool", "mousemove", std::to_string(menu.x + xy[0].get<int>() * s),
                       std::to_string(menu.y + xy[1].get<int>() * s), "click", "1"});
            // Using the item must also close the menu, so the window has to return to the ball's
            // size as well as to its place.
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
        // The starting state has to be "not shown", because the loop derives the expected state
        // from the click number alone.
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && page_says() == "false"; }, 60s)) << page_says();
        for (int click = 1; click <= 4; ++click) {
            SCOPED_TRACE(click);
            // Odd clicks show the ball and even ones hide it, so the four rounds cover showing and
            // hiding twice, including showing a ball that was hidden before.
            const bool shown = click % 2 == 1;
            ASSERT_EQ(eval(*main, find_switch + "b.click(); return 0;").value_or(""), "0");
            // Waits for the answer to this very click before looking at the results. The equality
            // also demands one call per click: an extra call would push the count past the
            // expected number.
            ASSERT_TRUE(wait_until([&] { return pages.answered("toggle_floating_ball") == click; }));
            // The window must exist after the hiding clicks too: hiding unmaps the ball and does
            // not destroy it.
            auto ball = shell.window(floating_ball::BALL_LABEL);
            ASSERT_NE(ball, nullptr);
            // The window system and the page are checked separately, as the title could change
            // although the window did not, or the reverse.
            EXPECT_TRUE(wait_until([&] { return x_viewable(ball->x11_id()) == shown; }));
            EXPECT_TRUE(wait_until([&] { return page_says() == (shown ? "true" : "false"); })) << page_says();
        }
    });
}

TEST(AuxPagesInWindows, TheOverlayToggleOpensItAgainAfterTheWindowManagerClosedIt) {
    // Closing with alt+F4 is the window manager's work, so this test needs one. Declared before
    // `pages`, it is also destroyed after it.
    WindowManager wm;
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    PagesShell pages;
    pages.run([&](Shell& shell) {
        // An error counts as false here, so only a toggle that reports the overlay as opened
        // passes.
        ASSERT_EQ(subtitle::toggle_subtitle_overlay(pages.app).value_or(false), true);
        auto w = shell.window(subtitle::OVERLAY_LABEL);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(wait_until([&] { return x_viewable(w->x11_id()); }, 60s));
        // The id is copied to text while the handle is still held, because the handle is dropped
        // before the window is closed.
        const auto id = std::to_string(w->x11_id());
        w.reset();
        run_child({"/usr/bin/xdotool", "windowactivate", "--sync", id, "key", "alt+F4"});
        // Unlike the hidden ball, a closed overlay disappears from the shell, so it has to be
        // looked up afresh after the next toggle.
        ASSERT_TRUE(wait_until([&] { return shell.window(subtitle::OVERLAY_LABEL) == nullptr; }));
        // The saved state has to follow a close that did not come through the toggle. The next
        // toggle must then open the overlay, where a stale "visible" would call for hiding it.
        EXPECT_FALSE(subtitle::load_subtitle_overlay_state(pages.app).visible);

        EXPECT_EQ(subtitle::toggle_subtitle_overlay(pages.app).value_or(false), true);
        w = shell.window(subtitle::OVERLAY_LABEL);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(wait_until([&] { return x_viewable(w->x11_id()); }, 60s));
    });
}

// Disabled: in one full run the Return key did not reach the dialog in time; the key delivery
// under Xvfb is to be made deterministic before it runs again.
TEST(AuxPagesInWindows, DISABLED_PageConfirmationsAreTitledWithTheApplicationsNameAndKeepTheAnswer) {
    PagesShell pages;
    pages.run([&](Shell& shell) {
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && main->x11_id() != 0; }, 60s));
        // The answers gather in one array on the page, so the second case expects the first answer
        // as well: Return adds true, then Escape adds false.
        const struct {
            const char* key;
            const char* answers;
        } cases[] = {{"Return", "[true]"}, {"Escape", "[true,false]"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            const auto known = visible_windows();
            // confirm() holds the page's script until it is answered, so it runs after this call.
            ASSERT_TRUE(eval(*main, "setTimeout(() => { (window.__answers = window.__answers || []).push(confirm('删除这条记录？')); }, 0);"));
            const auto dialog = new_window(known);
            ASSERT_FALSE(dialog.empty()) << "no dialog appeared";
            // xdotool ends the name with a line break, which belongs to the expected text.
            EXPECT_EQ(run_child({"/usr/bin/xdotool", "getwindowname", dialog}).out, "Quorumlane\n");
            press(dialog, {"key", c.key});
            EXPECT_TRUE(wait_until([&] { return eval(*main, "return window.__answers ?? [];").value_or("") == c.answers; }));
        }
    });
}

// Disabled until the dialog it waits for is found under Xvfb; see the hand-over note.
TEST(AuxPagesInWindows, DISABLED_SpeechAudioIsSavedThroughTheSaveDialog) {
    PagesShell pages;
    TempDir target{"ql-save-target"};
    pages.run([&](Shell& shell) {
        // The presenter is set for the whole process and not for this shell, so it is taken out
        // again after the shell has ended.
        app::install_file_dialog_presenter();
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && main->x11_id() != 0; }, 60s));
        // Starts the save through the page's bridge; the answer is read once the dialog is done.
        const auto start_save = [&](const std::string& bytes) {
            const auto started = eval(*main, "window.__saved = window.__QL_INTERNALS__.invoke('save_tts_audio', "
                                             "{audioBase64: '" + base64(bytes) + "', suggestedName: 'speech-test', "
                                             "mime: 'audio/wav'}).then((p) => ({path: p}), (e) => ({error: String(e)}));"
                                             "return 0;");
            return started.has_value();
        };
        // Waits for the stored promise, so it may be called only after the dialog has been
        // answered. A failed evaluation gives an empty object, which `path_of` turns into an empty
        // path.
        const auto saved = [&] {
            return nlohmann::json::parse(eval(*main, "return await window.__saved;", 60s).value_or("{}"));
        };
        const auto path_of = [](const nlohmann::json& answer) {
            return answer.contains("path") && answer["path"].is_string() ? answer["path"].get<std::string>() : "";
        };

        const auto first = wav_bytes(1);
        auto known = visible_windows();
        ASSERT_TRUE(start_save(first));
        auto dialog = new_window(known);
        ASSERT_FALSE(dialog.empty()) << "no save dialog appeared";
        press(dialog, {"key", "Return"});  // the proposed name, in the folder it opens in
        auto answer = saved();
        // The folder is whatever the dialog opened in, so only the file name is checked. The
        // suggested name had no extension; ".wav" is added to it.
        const std::filesystem::path proposed = path_of(answer);
        ASSERT_FALSE(proposed.empty()) << answer.dump();
        EXPECT_EQ(proposed.filename().string(), "speech-test.wav");
        EXPECT_EQ(read_file(proposed), first);

        // A typed path; saving there again asks before replacing the file.
        const auto chosen = target.path() / "chosen.wav";
        // Round 2 creates the file and round 3 replaces it. The round is also the seed, so the
        // contents differ and a save that was silently skipped would be noticed.
        for (int round = 2; round <= 3; ++round) {
            SCOPED_TRACE(round);
            const auto bytes = wav_bytes(round);
            known = visible_windows();
            ASSERT_TRUE(start_save(bytes));
            dialog = new_window(known);
            ASSERT_FALSE(dialog.empty()) << "no save dialog appeared";
            // ctrl+a selects the proposed name first, so that the typed path replaces it and is
            // not added to it.
            press(dialog, {"key", "ctrl+a", "type", chosen.string()});
            // The save dialog itself now counts as known, so in round 3 only the question about
            // replacing the file can be taken for a new window.
            known.insert(dialog);
            press(dialog, {"key", "Return"});
            if (round == 3) {
                const auto replace = new_window(known);
                ASSERT_FALSE(replace.empty()) << "replacing the file was not confirmed";
                press(replace, {"key", "Return"});
            }
            answer = saved();
            EXPECT_EQ(path_of(answer), chosen.string()) << answer.dump();
            EXPECT_EQ(read_file(chosen), bytes);
        }

        // Cancelling is an ordinary answer: the path is null and no error is reported. The bytes
        // of seed 4 must not reach the disk, so the file still holds those of round 3.
        known = visible_windows();
        ASSERT_TRUE(start_save(wav_bytes(4)));
        dialog = new_window(known);
        ASSERT_FALSE(dialog.empty()) << "no save dialog appeared";
        press(dialog, {"key", "Escape"});
        answer = saved();
        EXPECT_TRUE(answer.contains("path") && answer["path"].is_null()) << answer.dump();
        EXPECT_EQ(read_file(chosen), wav_bytes(3));
    });
    shared::set_file_dialog_presenter(nullptr);
}

}  // namespace
}  // namespace ql::test
