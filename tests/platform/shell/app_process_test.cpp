// The application as a user meets it: a copy of the program (with its test control socket)
// run in a fresh folder on a private X server. Second launches, closing the main window with
// and without a recording, the exit clean-up.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/control_client.h"
#include "support/child_process.h"
#include "support/hooked_program.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Polls `done` until it holds or `limit` passes; true when it held.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class AppProcess : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ql-app-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_ / "bin");
        fs::copy_file(build_binary("quorumlane_hooked"), exe());
        if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
        control_ = root_ / "control.sock";
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // The web view's own processes outlive a killed program for a moment and may still
        // write into the folder; try again until they are gone.
        std::error_code ec;
        for (int i = 0; i < 50; ++i) {
            fs::remove_all(root_, ec);
            if (!ec) break;
            std::this_thread::sleep_for(100ms);
        }
    }

    fs::path exe() const { return root_ / "bin" / "quorumlane"; }

    // A new folder and no running instance, for the next case of a table.
    void fresh() {
        TearDown();
        SetUp();
    }

    // Starts the first instance with the control socket and waits until its page is loaded.
    void start(std::chrono::milliseconds close_limit = 30s, std::map<std::string, std::optional<std::string>> env = {}) {
        launch(close_limit, std::nullopt, std::move(env));
        // A sanitized WebKit start on a loaded machine can take most of a minute.
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto w = main_window();
            if (w.value("loaded", false) && w.value("visible", false)) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the main window did not come up";
    }

    // Starts the program with the control socket and returns at once.
    void launch(std::chrono::milliseconds close_limit = 30s, const std::optional<fs::path>& data_home = std::nullopt,
                std::map<std::string, std::optional<std::string>> env = {}) {
        env.insert({
            {"QL_TEST_CONTROL_SOCKET", control_.string()},
            {"QL_TEST_CLOSE_LIMIT_MS", std::to_string(close_limit.count())},
            {"XDG_STATE_HOME", program_state_home(root_).string()}});
        if (data_home) env["XDG_DATA_HOME"] = data_home->string();
        pid_ = start_child(exe(), env);
    }

    json control(const json& request) { return ql::test::control_request(control_, request); }

    json main_window() {
        auto answer = control({{"op", "windows"}});
        for (const auto& w : answer.value("windows", json::array()))
            if (w.value("label", "") == "main") return w;
        return json::object();
    }

    // The exit code, or -1 when the process still runs after the timeout.
    int wait_exit(std::chrono::milliseconds timeout) { return test::wait_child_exit(pid_, timeout); }

    std::vector<fs::path> logs() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(program_log_dir(root_), ec))
            if (e.path().filename().string().rfind("app_", 0) == 0) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The first instance's log: the one whose run opened the control socket.
    std::string first_log() const {
        for (const auto& p : logs()) {
            auto text = read_file(p);
            if (text.find("test control listening") != std::string::npos) return text;
        }
        return {};
    }

    // True while a top-level X window with this title is mapped and viewable.
    static bool x_window_viewable(const std::string& title) {
        const auto tree = run_child({"/usr/bin/xwininfo", "-root", "-tree"});
        std::istringstream lines(tree.out);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("0x");
            if (at == std::string::npos || line.find(" \"" + title + "\":") == std::string::npos) continue;
            const auto id = line.substr(at, line.find(' ', at) - at);
            if (run_child({"/usr/bin/xwininfo", "-id", id}).out.find("Map State: IsViewable") != std::string::npos) return true;
        }
        return false;
    }

    fs::path root_;
    fs::path control_;
    pid_t pid_ = -1;
};

TEST_F(AppProcess, MainWindowShowsTheEmbeddedPagesCentredAndFrameless) {
    start();
    auto w = main_window();
    EXPECT_EQ(w["width"], 1100);
    EXPECT_EQ(w["height"], 700);
    EXPECT_EQ(w["x"], (1920 - 1100) / 2);
    EXPECT_EQ(w["y"], (1080 - 700) / 2);
    EXPECT_EQ(w["decorated"], false);
    EXPECT_EQ(w["uri"], "quorumlane://localhost/index.html");

    control({{"op", "resize"}, {"width", 500}, {"height", 400}});
    // The window manager answers the resize in its own time.
    EXPECT_TRUE(wait_until([&] {
        w = main_window();
        return w["width"] != 1100 || w["height"] != 700;
    }));
    EXPECT_EQ(w["width"], 900);
    EXPECT_EQ(w["height"], 600);

    // The embedded front end answers through the real bridge.
    auto version = control({{"op", "eval"}, {"script", "return await window.__QL_INTERNALS__.invoke('plugin:app|version')"}});
    EXPECT_EQ(version["value"], "0.2.1") << version.dump();
    auto title = control({{"op", "eval"}, {"script", "return document.querySelector('header')?.textContent ?? ''"}});
    EXPECT_NE(title["value"].get<std::string>().find("Quorumlane"), std::string::npos) << title.dump();
    // The window opens "/index.html": its navigation marks Transcribe, and only the page shown.
    const auto marked = [&] {
        return control({{"op", "eval"}, {"script", "return [...document.querySelectorAll('nav a[aria-current=page]')]"
                                                   ".map((a) => a.textContent).join(',')"}})["value"];
    };
    EXPECT_EQ(marked(), "Transcribe");
    control({{"op", "eval"}, {"script", "document.querySelector('nav a[href=\"/history/\"]').click(); return 0"}});
    EXPECT_TRUE(wait_until([&] { return marked() == "History"; })) << marked().dump();
    const auto png = fs::temp_directory_path() / "ql-app-main.png";
    EXPECT_EQ(control({{"op", "snapshot"}, {"path", png.string()}})["ok"], true);
    EXPECT_TRUE(fs::exists(png));
}

TEST_F(AppProcess, PageCallsReachTheDispatcherAndEventsReachThePage) {
    start();
    auto segments = control({{"op", "eval"}, {"script", "return await window.__QL_INTERNALS__.invoke('get_subtitle_segments', {})"}});
    EXPECT_EQ(segments["value"], json::array()) << segments.dump();
    auto unknown = control({{"op", "eval"}, {"script", "try { await window.__QL_INTERNALS__.invoke('no_such_command', {}); return 'resolved'; }"
                                                       " catch (e) { return String(e); }"}});
    EXPECT_NE(unknown["value"].get<std::string>().find("no_such_command"), std::string::npos) << unknown.dump();

    auto listened = control({{"op", "eval"}, {"script", R"(
        const shell = window.__QL_INTERNALS__;
        window.gotEvents = [];
        const handler = shell.transformCallback((record) => window.gotEvents.push(record.payload));
        return await shell.invoke('plugin:event|listen', {event: 'recording-error', target: {kind: 'Any'}, handler});)"}});
    ASSERT_EQ(listened["ok"], true) << listened.dump();
    control({{"op", "emit"}, {"event", "recording-error"}, {"payload", "设备断开"}});
    json got;
    EXPECT_TRUE(wait_until([&] {
        got = control({{"op", "eval"}, {"script", "return window.gotEvents"}})["value"];
        return got.is_array() && !got.empty();
    }));
    EXPECT_EQ(got, json::array({"设备断开"}));

    auto fetched = control({{"op", "eval"}, {"script", R"(
        try { await fetch('http://127.0.0.1:1/'); return 'fetched'; } catch (e) { return 'refused'; })"}});
    EXPECT_EQ(fetched["value"], "refused");
}

// Once start-up has settled the program no longer holds its code and page files resident: a
// reload fetches every page file again, and the commands' code runs from the file once more.
TEST_F(AppProcess, AfterStartUpSettledTheMainPageReloadsAndItsCallsAnswer) {
    start();
    ASSERT_TRUE(wait_until([&] { return first_log().find("Start-up settled") != std::string::npos; }, 60s));
    auto marked = control({{"op", "eval"}, {"script", "window.__beforeReload = true; location.reload(); return 'ok'"}});
    ASSERT_EQ(marked["ok"], true) << marked.dump();
    EXPECT_TRUE(wait_until([&] {
        // Complete: the document, its styles and its scripts came in again.
        auto state = control({{"op", "eval"}, {"script", "return window.__beforeReload === undefined && "
                                                         "document.readyState === 'complete' && "
                                                         "document.body.innerText.trim().length > 0"}});
        return state.value("value", json()) == true;
    }, 60s));
    auto segments = control({{"op", "eval"}, {"script", "return await window.__QL_INTERNALS__.invoke('get_subtitle_segments', {})"}});
    EXPECT_EQ(segments["value"], json::array()) << segments.dump();
}

TEST_F(AppProcess, SecondLaunchBringsTheRunningMainWindowBackAndEnds) {
    start();
    control({{"op", "minimize"}});
    // Log files are named by the second of the start.
    std::this_thread::sleep_for(1100ms);
    ChildOptions options;
    options.env["QL_TEST_CONTROL_SOCKET"] = std::nullopt;
    options.env["XDG_STATE_HOME"] = program_state_home(root_).string();
    auto second = run_child({exe().string()}, options);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(logs().size(), 2u);  // the second launch wrote a log of its own

    json w;
    EXPECT_TRUE(wait_until([&] {
        w = main_window();
        return w.value("visible", false) && !w.value("minimized", true);
    })) << w.dump();
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(w["minimized"], false);
    EXPECT_EQ(count(first_log(), "检测到第二个实例启动 —— 激活已有窗口并退出新进程"), 1u);

    control({{"op", "close"}});
    EXPECT_EQ(wait_exit(20s), 0);
}

// What the program sets for itself (the X11 backend, the log variables, the web engine's options)
// stays out of the programs it opens for the user: the sound settings and the browser see the
// environment it was started with.
TEST_F(AppProcess, ProgramsOpenedForTheUserGetTheEnvironmentItWasStartedWith) {
    const auto tools = root_ / "tools";
    const auto data = root_ / "data";
    fs::create_directories(tools);
    fs::create_directories(data / "applications");
    const auto write_dumper = [&](const std::string& name, const fs::path& out) {
        const auto script = tools / name;
        // Renamed into place, so a file that exists is whole.
        std::ofstream(script) << "#!/bin/sh\nenv > '" << out.string() << ".part' && mv '" << out.string() << ".part' '"
                              << out.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
    };
    const auto sound_env = root_ / "sound-settings.env";
    const auto browser_env = root_ / "browser.env";
    write_dumper("pavucontrol", sound_env);
    write_dumper("env-browser", browser_env);
    std::ofstream(data / "applications" / "ql-env-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Env browser\nExec=" << (tools / "env-browser").string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(data / "applications" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=ql-env-browser.desktop\n";

    const std::string path = tools.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    start(30s, {{"PATH", path},
                {"XDG_DATA_HOME", data.string()},
                {"GTK_THEME", "Adwaita:dark"},
                {"GDK_BACKEND", std::nullopt},
                {"QUORUMLANE_LOG", std::nullopt},
                {"APP_LOG_FILE", std::nullopt},
                {"QL_STARTED_WITH", "kept"}});
    const auto invoke = [&](const std::string& call) {
        return control({{"op", "eval"}, {"script", "try { return await window.__QL_INTERNALS__.invoke(" + call +
                                                       "); } catch (e) { return 'error: ' + String(e); }"}});
    };
    auto opened = invoke("'open_system_sound_settings', {}");
    EXPECT_EQ(opened["value"], json()) << opened.dump();
    opened = invoke("'plugin:shell|open', {path: 'https://example.invalid/quorumlane'}");
    EXPECT_EQ(opened["value"], json()) << opened.dump();

    for (const auto& file : {sound_env, browser_env}) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_TRUE(wait_until([&] { return fs::exists(file); })) << "the program was not started";
        std::map<std::string, std::string> env;
        std::istringstream lines(read_file(file));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        EXPECT_EQ(env["QL_STARTED_WITH"], "kept");
        EXPECT_EQ(env["GTK_THEME"], "Adwaita:dark");
        EXPECT_EQ(env["PATH"], path);
        for (const char* added : {"GDK_BACKEND", "QUORUMLANE_LOG", "APP_LOG_FILE"}) EXPECT_FALSE(env.contains(added)) << added;
        for (const auto& [name, value] : env) EXPECT_FALSE(name.starts_with("JSC_")) << name;
    }
    control({{"op", "close"}});
    EXPECT_EQ(wait_exit(20s), 0);
}

TEST_F(AppProcess, StartupErrorShowsBeforeTheMainWindowAndHoldsItsPage) {
    // A folder where the database file belongs: the database cannot be opened.
    const fs::path data_home = root_ / "data";
    fs::create_directories(data_home / "com.quorumlane.app" / "meeting_minutes.sqlite");
    // The dialog speaks the locale's language; a Chinese desktop here.
    const char* was = std::getenv("LC_ALL");
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);  // inherited by the program
    launch(30s, data_home);
    if (saved) ::setenv("LC_ALL", saved->c_str(), 1);
    else ::unsetenv("LC_ALL");

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!x_window_viewable("Quorumlane 启动失败")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no start-up error dialog\n" << first_log();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(first_log().find("数据库初始化失败，应用无法启动。"), std::string::npos);
    // The dialog's own loop keeps running: the hidden page loads meanwhile.
    while (!main_window().value("loaded", false)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page did not load behind the dialog";
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(main_window()["visible"], false) << "the main window shows while the error waits for the user";
    EXPECT_FALSE(x_window_viewable("Quorumlane"));
    // A page call waits for the setup step instead of reaching the commands.
    auto call = control({{"op", "eval"}, {"script", R"(
        const answered = window.__QL_INTERNALS__.invoke('plugin:app|version').then(() => 'answered', () => 'answered');
        return await Promise.race([answered, new Promise((r) => setTimeout(() => r('held'), 500))]);)"}});
    EXPECT_EQ(call["value"], "held") << call.dump();
    EXPECT_EQ(wait_exit(0ms), -1) << "the process ends only once the user has answered";
}

TEST_F(AppProcess, CloseWithoutRecordingExitsAndCleansUpOnce) {
    start();
    control({{"op", "close"}});
    EXPECT_EQ(wait_exit(20s), 0);
    const auto log = first_log();
    EXPECT_EQ(count(log, "Main window close requested — exiting application"), 1u);
    EXPECT_EQ(count(log, "Application exiting, cleaning up resources..."), 1u);
    // The setup step opened the database, so the exit checkpoints and closes it.
    EXPECT_EQ(count(log, "Application setup complete"), 1u);
    EXPECT_EQ(count(log, "main window icon"), 0u);
    EXPECT_EQ(count(log, "app_icon.ico"), 0u);
    EXPECT_EQ(count(log, "Starting database cleanup..."), 1u);
    EXPECT_EQ(count(log, "Database cleanup completed successfully"), 1u);
    EXPECT_EQ(count(log, "Application cleanup complete"), 1u);
    EXPECT_LT(log.find("Application exiting"), log.find("Starting database cleanup..."));
    EXPECT_LT(log.find("Database cleanup completed successfully"), log.find("Application cleanup complete"));
    // Nothing runs on after the clean-up: the process leaves through its ordered teardown.
    EXPECT_EQ(count(log, "leaving without teardown"), 0u) << log;
}

// A close as soon as the page shows meets the start-up work that waits for that moment (tray,
// floating ball, overlay, notifications): the exit ends it first, so it reports no failure
// and nothing of it runs once the clean-up is complete.
TEST_F(AppProcess, ACloseRightAfterTheFirstPaintEndsTheStartUpWorkFirst) {
    launch();
    ASSERT_TRUE(wait_until([&] { return count(first_log(), "Main window painted its first page") == 1; }, 90s))
        << first_log();
    control({{"op", "close"}});
    ASSERT_EQ(wait_exit(20s), 0);
    const auto log = first_log();
    EXPECT_EQ(count(log, "] [ERROR] ["), 0u) << log;
    EXPECT_EQ(count(log, "leaving without teardown"), 0u) << log;
    const auto complete = log.find("Application cleanup complete");
    ASSERT_NE(complete, std::string::npos) << log;
    EXPECT_EQ(log.find('\n', complete), log.size() - 1) << "logged after the clean-up:\n" << log.substr(complete);
}

TEST_F(AppProcess, CloseDuringARecordingIsRefusedOnceAndASecondCloseExits) {
    // Either flag marks a running recording: a recording started without `start_recording`
    // must not be cut off either.
    for (const char* flag : {"app_recording_flag", "IS_RECORDING"}) {
        SCOPED_TRACE(flag);
        fresh();
        // Another stop runs and never ends: the close waits instead of stopping.
        start();
        control({{"op", "set_recording_flags"}, {flag, true}, {"stop_in_progress", true}});
        control({{"op", "close"}});
        // The close's waiter runs on a thread of its own; a second close that came before it
        // had started would leave its line unwritten.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (count(first_log(), "关窗兜底：检测到停止流程已在执行，等待其收尾") == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the close did not wait for the stop\n"
                                                                  << first_log();
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(wait_exit(700ms), -1) << "the first close must not end the application";
        EXPECT_EQ(main_window().value("visible", false), true);

        // At once: well before the 30 s the refused close would wait.
        control({{"op", "close"}});
        EXPECT_EQ(wait_exit(10s), 0);
        const auto log = first_log();
        EXPECT_EQ(count(log, "录音进行中收到关窗请求：先触发停止并等待保存收尾（最长 30s；再次点关闭可强制退出）"), 1u);
        EXPECT_EQ(count(log, "关窗兜底：检测到停止流程已在执行，等待其收尾"), 1u);
        EXPECT_EQ(count(log, "再次收到主窗口关闭请求 —— 强制 exit(0)"), 1u);
        EXPECT_EQ(count(log, "Main window close requested"), 0u);
        EXPECT_EQ(count(log, "Application cleanup complete"), 1u);
    }
}

TEST_F(AppProcess, CloseDuringARecordingWaitsForTheStopWithinTheLimit) {
    struct Case {
        const char* name;
        json flags;
        const char* last_line;
    };
    const Case cases[] = {
        // The stop ends the recording: the application exits as soon as it sees that.
        {"stop ends it", {{"app_recording_flag", true}, {"IS_RECORDING", true}}, "主窗口优雅退出：保存收尾完成，exit(0)"},
        // The recording had already stopped but its flag stayed: the limit runs out.
        {"flag never clears", {{"app_recording_flag", true}}, "关窗兜底：等待 30s 仍未收尾，强制退出"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        start(1500ms);
        json request = c.flags;
        request["op"] = "set_recording_flags";
        control(request);
        control({{"op", "close"}});
        EXPECT_EQ(wait_exit(20s), 0);
        const auto log = first_log();
        EXPECT_EQ(count(log, c.last_line), 1u);
        EXPECT_EQ(count(log, "Application cleanup complete"), 1u);
    }
}

// A logout (SIGTERM), a lost session (SIGHUP) and Ctrl-C (SIGINT) leave as a window close does:
// the exit clean-up runs once and the code is 0, instead of the process ending on the spot.
TEST_F(AppProcess, TerminationSignalsExitAsACloseDoes) {
    const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const auto& [number, name] : signals) {
        SCOPED_TRACE(name);
        fresh();
        start();
        ASSERT_EQ(::kill(pid_, number), 0);
        EXPECT_EQ(wait_exit(20s), 0);
        const auto log = first_log();
        EXPECT_EQ(count(log, std::string(name) + " received: ending the application as a window close does"), 1u) << log;
        EXPECT_EQ(count(log, "Application exiting, cleaning up resources..."), 1u);
        EXPECT_EQ(count(log, "Database cleanup completed successfully"), 1u);
        EXPECT_EQ(count(log, "Application cleanup complete"), 1u);
    }
}

// A logout sends SIGTERM and then SIGHUP: the first starts the close's stop-and-save, the
// second must not cut it off; the program leaves once the recording has ended.
TEST_F(AppProcess, ASecondSignalDuringTheCloseOfARecordingWaitsForIt) {
    start();
    control({{"op", "set_recording_flags"}, {"app_recording_flag", true}});
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return count(first_log(), "Recording is already stopped") == 1; }))
        << "the signal did not start the close's stop\n" << first_log();
    ASSERT_EQ(::kill(pid_, SIGHUP), 0);
    ASSERT_TRUE(wait_until([&] { return count(first_log(), "SIGHUP received while the application is already ending") == 1; }))
        << first_log();
    EXPECT_EQ(wait_exit(700ms), -1) << "the second signal must not end the application";

    // The recording ends: the close sees it and the program leaves.
    control({{"op", "set_recording_flags"}, {"app_recording_flag", false}});
    EXPECT_EQ(wait_exit(20s), 0);
    const auto log = first_log();
    EXPECT_EQ(count(log, "SIGTERM received: ending the application as a window close does"), 1u);
    EXPECT_EQ(count(log, "主窗口优雅退出：保存收尾完成，exit(0)"), 1u);
    EXPECT_EQ(count(log, "Database cleanup completed successfully"), 1u);
}


TEST_F(AppProcess, FloatingBallOpensBesideTheMainWindow) {
    start();
    json ball;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& w : control({{"op", "windows"}}).value("windows", json::array()))
            if (w.value("label", "") == "floating" && w.value("visible", false)) ball = w;
        if (!ball.is_null() && ball["x"] == 1530) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(ball.is_null()) << "the floating ball did not show";
    // A 1100 x 700 main window centred on 1920 x 1080: 20 px beyond its right edge, so it covers
    // none of the window's controls, level with the top of its pages (20 px below the 48 px title bar).
    EXPECT_EQ(ball["x"], 1530);
    EXPECT_EQ(ball["y"], 258);
    EXPECT_EQ(ball["width"], 56);
    EXPECT_EQ(ball["height"], 56);
    auto drag = control({{"op", "eval"}, {"script", "try { await window.__QL_INTERNALS__.invoke('floating_ball_drag_begin', {});"
                                                    " return 'ok'; } catch (e) { return String(e); }"}});
    EXPECT_EQ(drag["value"], "not the floating ball window");
}

TEST_F(AppProcess, ACloseClickOnTheTitleBarClosesWithTheBallAndTheWelcomeDialogShown) {
    // A first start: the welcome dialog opens over the page and the ball comes up at its start.
    start();
    json ball;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& w : control({{"op", "windows"}}).value("windows", json::array()))
            if (w.value("label", "") == "floating" && w.value("visible", false)) ball = w;
        return !ball.is_null() && ball["y"] == 258;
    })) << ball.dump();
    const auto in_page = [&](const std::string& script) { return control({{"op", "eval"}, {"script", script}})["value"]; };
    ASSERT_TRUE(wait_until([&] { return in_page("return !!document.querySelector('[data-testid=welcome-dialog]')") == true; }));

    // Where the page draws its close button, on the screen (a frameless window at scale 1).
    const auto box = in_page("const r = document.querySelector('[data-ql-window-controls] button:last-child')"
                             ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]");
    ASSERT_TRUE(box.is_array()) << box.dump();
    const auto w = main_window();
    const int cx = w["x"].get<int>() + static_cast<int>(box[0].get<double>());
    const int cy = w["y"].get<int>() + static_cast<int>(box[1].get<double>());
    // The ball leaves the button free.
    const int bx = ball["x"], by = ball["y"], bw = ball["width"], bh = ball["height"];
    EXPECT_FALSE(cx >= bx && cx < bx + bw && cy >= by && cy < by + bh) << ball.dump();

    run_child({"/usr/bin/xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"});
    EXPECT_EQ(wait_exit(20s), 0);
    EXPECT_EQ(count(first_log(), "Main window close requested — exiting application"), 1u);
}

TEST_F(AppProcess, SubtitleOverlayReopensWhereItWasAtTheLastExit) {
    auto overlay = [this]() -> json {
        for (const auto& w : control({{"op", "windows"}}).value("windows", json::array()))
            if (w.value("label", "") == "subtitle-overlay" && w.value("visible", false)) return w;
        return nullptr;
    };
    auto wait_overlay = [&]() -> json {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto w = overlay(); !w.is_null()) return w;
            std::this_thread::sleep_for(50ms);
        }
        return nullptr;
    };
    auto show = [this] {
        return control({{"op", "eval"}, {"script", "return await window.__QL_INTERNALS__.invoke('show_subtitle_window', {})"}});
    };
    const auto data_home = root_ / "data";
    const auto store = data_home / "com.quorumlane.app" / "subtitle_overlay.json";
    auto run = [&] {
        launch(30s, data_home);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && !main_window().value("loaded", false))
            std::this_thread::sleep_for(50ms);
    };

    run();
    ASSERT_EQ(show()["ok"], true);
    auto w = wait_overlay();
    ASSERT_FALSE(w.is_null());
    EXPECT_EQ(w["x"], 560);
    EXPECT_EQ(w["y"], 40);
    EXPECT_EQ(json::parse(read_file(store))["state"], (json{{"visible", true}, {"x", 560}, {"y", 40}}));
    // The application ends with the overlay open.
    control({{"op", "close"}});
    ASSERT_EQ(wait_exit(20s), 0);

    run();
    w = wait_overlay();
    ASSERT_FALSE(w.is_null()) << "the overlay did not reopen";
    EXPECT_EQ(w["x"], 560);
    EXPECT_EQ(w["y"], 40);
    EXPECT_EQ(count(read_file(logs().back()), "Restoring subtitle overlay state: visible=true, pos=(560, 40)"), 1u);
    control({{"op", "close"}});
    ASSERT_EQ(wait_exit(20s), 0);

    // A stored position of the wrong type: the warning, and the default place. The start-up
    // restore runs in the background; a show before it would store a good state first.
    std::ofstream(store) << R"({"state":{"visible":true,"x":"left","y":300}})";
    run();
    const auto restored = [&] {
        return read_file(logs().back()).find("Restoring subtitle overlay state: ") != std::string::npos;
    };
    for (const auto until = std::chrono::steady_clock::now() + 30s; !restored() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(restored());
    ASSERT_EQ(show()["ok"], true);
    w = wait_overlay();
    ASSERT_FALSE(w.is_null());
    EXPECT_EQ(w["x"], 560);
    EXPECT_EQ(w["y"], 40);
    const auto log = read_file(logs().back());
    EXPECT_NE(log.find("Failed to deserialize subtitle overlay state: "), std::string::npos);
    EXPECT_EQ(count(log, "Restoring subtitle overlay state: visible=false, pos=(560, 40)"), 1u);
}

}  // namespace
}  // namespace ql::test
