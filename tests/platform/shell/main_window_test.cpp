// The main window as the user sees it: size, place, frame, minimum size, page content.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/second_instance.h"
#include "common/log.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shell_fixture.h"

namespace ql::test {
namespace {

using namespace platform::shell;

std::string proc_field(int pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string text;
    std::getline(in, text);
    return text;
}

int parent_of(int pid) {
    // "pid (comm) state ppid …"; comm may hold blanks, so read after the last ')'.
    const auto stat = proc_field(pid, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// True when one of this process's web processes runs under the bubblewrap sandbox.
bool web_process_is_sandboxed() {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (proc_field(pid, "comm").rfind("WebKitWebProces", 0) != 0) continue;
        bool in_bwrap = false, ours = false;
        for (int p = parent_of(pid); p > 1; p = parent_of(p)) {
            if (proc_field(p, "comm") == "bwrap") in_bwrap = true;
            if (p == ::getpid()) ours = true;
        }
        if (ours && in_bwrap) return true;
    }
    return false;
}

constexpr int SCREEN_WIDTH = 1920;  // gui_run.sh starts the X server at this size
constexpr int SCREEN_HEIGHT = 1080;

const char* MAIN_PAGE = R"(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>t</title>
<style>:root{color-scheme:light}body{margin:0;background:#1e6fd9;color:#fff;font:40px sans-serif}</style></head>
<body><h1 id="title">Quorumlane</h1><input id="field"></body></html>)";

TEST(MainWindow, OpensCentredFramelessAndKeepsItsMinimumSize) {
    const auto dir = std::filesystem::temp_directory_path() / "ql-main-window-test";
    std::filesystem::create_directories(dir);
    ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                         .windows = {main_window_spec()}, .data_dir = dir,
                         .assets = serve_pages({{"/index.html", {MAIN_PAGE}}})};
    const auto png = dir / "main.png";
    std::filesystem::remove(png);
    // A desktop that prefers dark (effective when this test has the process to itself).
    setenv("GTK_THEME", "Adwaita:dark", 1);

    const int code = run_shell(std::move(options), [&](Shell& shell) {
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded() && main->geometry().visible; }));

        auto g = main->geometry();
        EXPECT_EQ(g.width, 1100);
        EXPECT_EQ(g.height, 700);
        EXPECT_EQ(g.x, (SCREEN_WIDTH - 1100) / 2);
        EXPECT_EQ(g.y, (SCREEN_HEIGHT - 700) / 2);
        EXPECT_FALSE(g.decorated);
        EXPECT_TRUE(web_process_is_sandboxed());

        main->resize(500, 400);
        EXPECT_TRUE(wait_until([&] { return main->geometry().width != 1100; }, std::chrono::seconds(5)));
        g = main->geometry();
        EXPECT_EQ(g.width, 900);
        EXPECT_EQ(g.height, 600);

        auto title = eval(*main, "return document.getElementById('title').textContent");
        ASSERT_TRUE(title) << title.error().message;
        EXPECT_EQ(*title, "\"Quorumlane\"");
        // The desktop's theme is left as the user set it, for the dialogs and for the programs
        // the shell opens; a page that declares the light scheme (as ours do) stays light.
        EXPECT_STREQ(std::getenv("GTK_THEME"), "Adwaita:dark");
        EXPECT_EQ(std::getenv("GDK_BACKEND"), nullptr);
        auto field = eval(*main, "return getComputedStyle(document.getElementById('field')).backgroundColor");
        ASSERT_TRUE(field);
        EXPECT_EQ(*field, "\"rgb(255, 255, 255)\"");

        std::promise<Result<void>> shot;
        main->snapshot_png(png, [&](Result<void> r) { shot.set_value(std::move(r)); });
        auto written = shot.get_future().get();
        EXPECT_TRUE(written) << written.error().message;
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(std::filesystem::exists(png));
    std::ifstream in(png, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST(MainWindow, KnowsWhenItsFirstPageFirstShowedContent) {
    const auto dir = std::filesystem::temp_directory_path() / "ql-main-window-content-test";
    std::filesystem::create_directories(dir);
    ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                         .windows = {main_window_spec()}, .data_dir = dir,
                         .assets = serve_pages({{"/index.html", {MAIN_PAGE}}})};
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    struct Painted {
        std::optional<Clock::time_point> content;
        Clock::time_point waiter_ran;
    };
    const int code = run_shell(std::move(options), [&](Shell& shell) {
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        // Asked once the page has loaded, so its paint probe is under way and the waiter's
        // fallback for a window that never paints stays out of the way.
        ASSERT_TRUE(wait_until([&] { return main->page_loaded(); }));
        std::promise<Painted> painted;
        main->when_first_painted([&painted, weak = std::weak_ptr<ShellWindow>(main)] {
            const auto window = weak.lock();
            painted.set_value({window ? window->first_content_painted() : std::nullopt, Clock::now()});
        });
        auto result = painted.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto got = result.get();
        // The content showed before the waiters ran, not at the moment they ran.
        ASSERT_TRUE(got.content.has_value());
        EXPECT_GT(*got.content, started);
        EXPECT_LT(*got.content, got.waiter_ran);
    });
    EXPECT_EQ(code, 0);
}

TEST(SecondInstance, WithoutAMainWindowOnlyWarns) {
    log::Capture capture;
    ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                         .data_dir = std::filesystem::temp_directory_path() / "ql-second-instance-test"};
    run_shell(std::move(options), [&](Shell& shell) {
        platform::shell::run_on_main([&] { app::on_second_instance(shell, {"quorumlane"}, "/"); });
    });
    EXPECT_TRUE(capture.contains("检测到第二个实例启动 —— 激活已有窗口并退出新进程"));
    EXPECT_TRUE(capture.contains("单实例回调：找不到主窗口"));
}

}  // namespace
}  // namespace ql::test
