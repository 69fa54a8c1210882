// The summary print window and printing a window, in a real shell on a private X server.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell_windows.h"
#include "shared/predicates.h"
#include "platform/shell/shell_fixture.h"
#include "summary/summary_print_window.h"
#include "support/temp_home.h"

namespace ql::summary {
namespace {

namespace fs = std::filesystem;
using namespace platform::shell;
using namespace std::chrono_literals;

const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>main</body></html>)";
// The body starts empty and has an id, so that a test can fill it the way the real print page
// would.
const char* PRINT_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"></head><body id="doc"></body></html>)";

// Both pages are served from memory under the paths the program asks for, and the shell keeps its
// data in the test's own folder.
ShellOptions options(const fs::path& dir) {
    return ShellOptions{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                        .windows = {test::main_window_spec()}, .data_dir = dir,
                        .assets = test::serve_pages({{"/index.html", {PAGE}}, {"/print-summary.html", {PRINT_PAGE}}})};
}

std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The window fits the primary monitor: 1000 logical pixels where there is room, less on a short
// or scaled screen, and the full height when no monitor is known.
TEST(SummaryPrintWindow, HeightFitsThePrimaryMonitor) {
    // The height is the monitor's rows divided by the scale, less 80, held between 300 and 1000.
    // So 768 gives 688, 1600 at scale 2 gives 800 - 80 = 720, 1440 is capped at 1000, and 240
    // would give 160 and is raised to 300. A scale of 0 cannot be divided by and counts as an
    // unknown monitor.
    const struct {
        const char* name;
        std::optional<dispatch::Monitor> primary;
        int height;
    } cases[] = {
        {"no monitor", std::nullopt, 1000},
        {"1080 rows", dispatch::Monitor{0, 0, 1920, 1080, 1.0}, 1000},
        {"1440 rows", dispatch::Monitor{0, 0, 2560, 1440, 1.0}, 1000},
        {"768 rows", dispatch::Monitor{0, 0, 1366, 768, 1.0}, 688},
        {"2160 rows at scale 2", dispatch::Monitor{0, 0, 3840, 2160, 2.0}, 1000},
        {"1600 rows at scale 2", dispatch::Monitor{0, 0, 2560, 1600, 2.0}, 720},
        {"a tiny screen keeps a usable window", dispatch::Monitor{0, 0, 640, 240, 1.0}, 300},
        {"a broken scale", dispatch::Monitor{0, 0, 1366, 768, 0.0}, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary_print_height(c.primary), c.height);
    }
}

TEST(SummaryPrintWindow, ASecondOpenReplacesTheWindow) {
    test::TempDir dir("ql-print-window");
    dispatch::AppHandle app;
    const int code = test::run_shell(options(dir.path()), [&](Shell& shell) {
        // Connects the app to the running shell so that commands can open windows. The app
        // outlives the shell, so the link is cleared again before this function ends.
        app::install_window_access(app, shell);
        // A title of white space only gives the window the default title, while the pending print
        // keeps the title exactly as it was passed.
        ASSERT_TRUE(open_summary_print_window(" \t", "<p>a</p>", app).has_value());
        auto first = shell.window(SUMMARY_PRINT_LABEL);
        ASSERT_NE(first, nullptr);
        // Loading and showing happen on the shell's own time, so the state is waited for and not
        // read straight after the open.
        ASSERT_TRUE(test::wait_until([&] { return first->page_loaded() && first->geometry().visible; }));
        EXPECT_EQ(first->title(), "会议总结");
        EXPECT_EQ(shared::pending_summary_print()->title, " \t");

        ASSERT_TRUE(open_summary_print_window("Weekly", "<p>b</p>", app).has_value());
        auto second = shell.window(SUMMARY_PRINT_LABEL);
        ASSERT_NE(second, nullptr);
        // The second open makes a new window instead of reusing the first, so a handle from before
        // it no longer means the visible window.
        EXPECT_NE(second, first);
        ASSERT_TRUE(test::wait_until([&] { return second->page_loaded() && second->geometry().visible; }));
        int print_windows = 0;
        // Each comparison adds 1 when the label matches, so the sum is the number of print
        // windows.
        for (const auto& w : shell.windows()) print_windows += w->label() == SUMMARY_PRINT_LABEL;
        EXPECT_EQ(print_windows, 1);
        EXPECT_FALSE(first->geometry().visible);
        const auto g = second->geometry();
        EXPECT_EQ(g.width, 840);
        // This height needs a primary monitor of at least 1080 logical rows, or none known, by the
        // rule tested above. A smaller private screen would make this line fail.
        EXPECT_EQ(g.height, 1000);
        EXPECT_TRUE(g.decorated);
        EXPECT_EQ(second->title(), "Weekly");
        EXPECT_EQ(second->current_uri(), "quorumlane://localhost/print-summary.html");
        // There is one pending print at a time, and the second open has replaced the content of
        // the first.
        EXPECT_EQ(shared::pending_summary_print()->html, "<p>b</p>");
        app::clear_window_access(app);
    });
    EXPECT_EQ(code, 0);
}

TEST(SummaryPrintWindow, PrintWindowPrintsThePage) {
    test::TempDir dir("ql-print-pdf");
    const fs::path pdf = dir / "out.pdf";
    // Sends printing to a file for the whole process, which is why it is set before the shell
    // starts and reset after it ends.
    set_print_to_file(pdf);
    dispatch::AppHandle app;
    const int code = test::run_shell(options(dir.path()), [&](Shell& shell) {
        app::install_window_access(app, shell);
        ASSERT_TRUE(open_summary_print_window("Weekly", "<h1>Quorumlane print payload 42</h1>", app).has_value());
        auto window = shell.window(SUMMARY_PRINT_LABEL);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::wait_until([&] { return window->page_loaded(); }));
        // What the print page does with the pending print.
        const auto html = nlohmann::json(shared::pending_summary_print()->html).dump();
        // The HTML was dumped as JSON above, so it can stand in the script as a string literal
        // whatever quotes it holds.
        ASSERT_TRUE(test::eval(*window, "document.getElementById('doc').innerHTML = " + html + "; return true;"));

        // print_window takes the app's view of the window, not the shell's object used for the
        // page, so it is looked up again by label.
        auto command_window = app.get_window(SUMMARY_PRINT_LABEL);
        ASSERT_NE(command_window, nullptr);
        EXPECT_TRUE(summary::print_window(*command_window).has_value());
        // Done once the file exists and stops growing.
        std::uintmax_t last = 0;
        // Success from print_window does not mean that the file is complete, so the size is polled
        // until it is above zero and the same twice in a row.
        EXPECT_TRUE(test::wait_until(
            [&] {
                std::error_code ec;
                const auto size = fs::file_size(pdf, ec);
                if (ec || size == 0 || size != last) {
                    last = ec ? 0 : size;
                    return false;
                }
                return true;
            },
            30s));
        app::clear_window_access(app);
    });
    set_print_to_file(std::nullopt);
    EXPECT_EQ(code, 0);
    // Reads the PDF back as text, which shows that the page's content was printed and not just
    // that some file was made.
    EXPECT_NE(run_capture("pdftotext '" + pdf.string() + "' -").find("Quorumlane print payload 42"), std::string::npos);
}

}  // namespace
}  // namespace ql::summary
