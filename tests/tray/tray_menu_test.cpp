/*
 * Drives the tray's menu building and click handling against fakes, with no desktop involved. A
 * click goes in as a menu id through handle_tray_menu_event, which sets a status-line menu for
 * recording actions, calls the fake recording services and lets a refresh rebuild the menu from
 * the recording and paused flags. What comes out is read from the menus the fake tray kept, the
 * calls the fake window noted, the captured log and the emitted events. Work handed to spawn runs
 * on threads that the fixture collects, so a test has to call join() before it checks the final
 * state.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "support/event_capture.h"
#include "tray/tray_actions.h"

namespace ql::tray {
namespace {

using namespace std::chrono_literals;
using platform::tray::Menu;
using platform::tray::MenuRow;

// Keeps each menu it is given, in order. The lock is needed because menus can be set from job
// threads while the test reads them.
struct RecordingTray : TrayHandle {
    std::mutex m;
    std::vector<Menu> menus;
    Result<void> set_menu(const Menu& menu) override {
        std::lock_guard lock(m);
        menus.push_back(menu);
        return {};
    }
    // Returns a copy, so the caller can inspect it after the lock is released. Before the first
    // set_menu it is an empty menu.
    Menu last() {
        std::lock_guard lock(m);
        return menus.empty() ? Menu{} : menus.back();
    }
    std::size_t count() {
        std::lock_guard lock(m);
        return menus.size();
    }
};

// Notes each call in order and reports success. The list has no lock, so tests that start jobs
// read it after join().
struct MainWindow : dispatch::Window {
    std::vector<std::string> calls;
    std::string label() const override { return "main"; }
    Result<void> show() override { return note("show"); }
    Result<void> set_focus() override { return note("focus"); }
    Result<void> unminimize() override { return note("unminimize"); }
    Result<void> eval(const std::string& script) override { return note("eval " + script); }
    Result<void> note(std::string s) {
        calls.push_back(std::move(s));
        return {};
    }
};

// One row of the expected menus: "id|label" for items, "-|label" for status lines, "---".
std::vector<std::string> rows(const Menu& menu) {
    std::vector<std::string> out;
    for (const auto& r : menu) {
        // A disabled row gets the suffix " (off)", so comparing the strings checks the enabled
        // state as well.
        if (r.separator) out.push_back("---");
        else out.push_back((r.id ? *r.id : std::string("-")) + "|" + r.label + (r.enabled ? "" : " (off)"));
    }
    return out;
}

// These rows close the menu in each recording state; the state only decides what stands above
// them.
const std::vector<std::string> TAIL = {"---", "open_window|Open Main Window", "settings|Settings",
                                       "check_updates|Check for Updates", "---", "quit|Quit"};

std::vector<std::string> with_tail(std::vector<std::string> head) {
    head.insert(head.end(), TAIL.begin(), TAIL.end());
    return head;
}

TEST(TrayMenu, EveryStateHasItsRows) {
    struct Case {
        TrayRecordingState state;
        std::vector<std::string> head;
    };
    // While pausing or resuming, only the status line is disabled and Stop stays available.
    // Starting and stopping offer no recording action at all.
    const Case cases[] = {
        {TrayRecordingState::Stopped, {"toggle_recording|Start Recording"}},
        {TrayRecordingState::Starting, {"-|\U0001F504 Starting Recording... (off)"}},
        {TrayRecordingState::Recording, {"pause_recording|\u23F8 Pause Recording", "stop_recording|\u23F9 Stop Recording"}},
        {TrayRecordingState::Pausing, {"-|\u23F8 Pausing... (off)", "stop_recording|\u23F9 Stop Recording"}},
        {TrayRecordingState::Paused, {"resume_recording|\u25B6 Resume Recording", "stop_recording|\u23F9 Stop Recording"}},
        {TrayRecordingState::Resuming, {"-|\u25B6 Resuming... (off)", "stop_recording|\u23F9 Stop Recording"}},
        {TrayRecordingState::Stopping, {"-|\u23F9 Stopping... (off)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(state_name(c.state)));
        EXPECT_EQ(rows(build_tray_menu(c.state)), with_tail(c.head));
    }
    // Single code points, no variation selectors.
    EXPECT_EQ(build_tray_menu(TrayRecordingState::Recording)[0].label, "\xE2\x8F\xB8 Pause Recording");
}

// The services are lambdas over the fixture's own flags, so a test steers the next refresh by
// setting recording and paused. Recording starts out true, since most actions here need a running
// one.
class TrayActions : public ::testing::Test {
protected:
    dispatch::AppHandle app;
    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    std::shared_ptr<MainWindow> main = std::make_shared<MainWindow>();
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    std::atomic<bool> recording{true};
    std::atomic<bool> paused{false};
    // When set, pause and stop answer with this error; resume does not look at it.
    std::optional<Error> refuse;
    int stops = 0;
    std::string stop_path;
    std::vector<std::thread> jobs;

    void SetUp() override {
        register_tray(TRAY_ID, tray);
        app.set_window_lookup([this](std::string_view label) -> std::shared_ptr<dispatch::Window> {
            // Only the label "main" finds a window, so a lookup under another name behaves like a
            // missing window.
            return label == "main" ? main : nullptr;
        });
        app.events().add_sink("test", events);
        auto s = std::make_shared<TrayServices>();
        s->is_recording = [this] { return recording.load(); };
        s->is_paused = [this] { return paused.load(); };
        s->pause = [this](dispatch::AppHandle& a) -> Result<void> {
            if (refuse) return *refuse;
            paused = true;
            // The fake asks for the refresh itself after changing the flag. A refused pause
            // returns before this, so the menu must then be rebuilt by the click handler.
            update_tray_menu_async(a);
            return {};
        };
        s->resume = [this](dispatch::AppHandle& a) -> Result<void> {
            paused = false;
            update_tray_menu_async(a);
            return {};
        };
        s->stop = [this](dispatch::AppHandle&, const std::string& path) -> Result<void> {
            // Counted before the refusal check, so failed attempts count too. The recording flag
            // is left as it is, even on success.
            ++stops;
            stop_path = path;
            if (refuse) return *refuse;
            return {};
        };
        s->app_data_dir = [] { return std::filesystem::path("/data/app"); };
        // Threads are kept rather than detached, so join() can wait for their effects.
        s->spawn = [this](std::function<void()> job) { jobs.emplace_back(std::move(job)); };
        s->refresh_delay = 0ms;
        set_tray_services(s);
    }
    void TearDown() override {
        // Jobs use the fixture's members and the installed services, so they must end before
        // either is taken away. Destroying a thread that is still joinable would also terminate
        // the process.
        join();
        app.events().remove_sink("test");
        unregister_tray(TRAY_ID);
        // Drops the lambdas that capture this fixture before it is destroyed.
        set_tray_services(nullptr);
    }
    void join() {
        for (auto& t : jobs) t.join();
        // A thread can be joined only once, and tests call join() ahead of the one in TearDown.
        jobs.clear();
    }
};

// The click first shows the disabled "Pausing" line. The fake then sets paused, and the refresh
// finds recording and paused both true, which gives the Resume row.
TEST_F(TrayActions, PauseShowsItsStatusLineThenTheFlags) {
    handle_tray_menu_event(app, "pause_recording");
    EXPECT_EQ(rows(tray->last()).front(), "-|\u23F8 Pausing... (off)");
    join();
    EXPECT_EQ(rows(tray->last()).front(), "resume_recording|\u25B6 Resume Recording");
}

TEST_F(TrayActions, RefusedPauseLogsAndRebuildsFromTheFlags) {
    // The refusal leaves paused false and recording true, so the rebuilt menu offers Pause again
    // instead of staying on the status line.
    refuse = Error{ErrorKind::InvalidInput, "No recording is currently active"};
    log::Capture capture;
    handle_tray_menu_event(app, "pause_recording");
    join();
    EXPECT_TRUE(capture.contains("Failed to pause recording from tray: No recording is currently active"));
    EXPECT_EQ(rows(tray->last()).front(), "pause_recording|\u23F8 Pause Recording");
}

TEST_F(TrayActions, StopFromTheTray) {
    log::Capture capture;
    handle_tray_menu_event(app, "stop_recording");
    EXPECT_EQ(rows(tray->last()).front(), "-|\u23F9 Stopping... (off)");
    join();
    // Recording control answers a stop that is already running with success at once.
    EXPECT_EQ(stops, 1);
    // The path is put together from the app_data_dir service and a generated file name, so only
    // its fixed start and end are checked.
    EXPECT_TRUE(stop_path.starts_with("/data/app/recording-")) << stop_path;
    EXPECT_TRUE(stop_path.ends_with(".wav"));
    EXPECT_TRUE(capture.contains("Tray: Recording stopped successfully"));
    EXPECT_EQ(events->wait_for("recording-stop-complete", 1s), "true");
    // The main window is brought forward after the stop, starting with unminimize.
    EXPECT_EQ(main->calls.front(), "unminimize");

    refuse = Error{ErrorKind::Internal, "disk full"};
    handle_tray_menu_event(app, "stop_recording");
    join();
    EXPECT_TRUE(capture.contains("Tray: Failed to stop recording: disk full"));
    // The recording flag is still true, so the rebuild shows the Pause row and the user can try
    // again.
    EXPECT_EQ(rows(tray->last()).front(), "pause_recording|\u23F8 Pause Recording");
    // Still the one event from the first stop: a failed stop must not announce completion.
    EXPECT_EQ(events->count("recording-stop-complete"), 1u);
}

TEST_F(TrayActions, WindowItemsAndUnknownIds) {
    handle_tray_menu_event(app, "settings");
    // The order counts: the window is restored and shown before it takes focus, and the page
    // changes last. No join() comes first, so these calls must be made before the handler returns.
    EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus", "eval window.focus()",
                                                     "eval window.location.assign('/settings')"}));
    main->calls.clear();
    handle_tray_menu_event(app, "check_updates");
    EXPECT_EQ(main->calls.back(), "eval window.dispatchEvent(new CustomEvent('check-updates-from-tray'))");
    main->calls.clear();
    // Taken before the unknown ids, so that an extra menu, even one with the same rows, would be
    // noticed.
    const auto menus = tray->count();
    // The last entry is a row's label. Clicks are matched by id, so a label must do nothing.
    for (const char* id : {"nothing", "", "\u23F8 Pausing..."}) handle_tray_menu_event(app, id);
    join();
    EXPECT_TRUE(main->calls.empty());
    EXPECT_EQ(tray->count(), menus);
}

// The start page starts the recording; the start's own refresh brings the menu on.
TEST_F(TrayActions, StartHandsTheStartToTheMainWindow) {
    recording = false;
    handle_tray_menu_event(app, "toggle_recording");
    join();
    // The session flag is written before the page changes, so it is already there when the start
    // page loads.
    EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "focus", "eval window.focus()",
                                                     "eval sessionStorage.setItem('autoStartRecording', 'true')",
                                                     "eval window.location.assign('/')"}));
    // No page runs here and nothing sets the recording flag or asks for a refresh, so the menu
    // stays on the status line.
    EXPECT_EQ(rows(tray->last()).front(), "-|\U0001F504 Starting Recording... (off)");
}

// No page is there to start the recording: the menu does not stay on "Starting".
TEST_F(TrayActions, StartWithoutMainWindowGivesTheMenuBack) {
    recording = false;
    // An empty lookup stands for an application without windows.
    app.set_window_lookup(nullptr);
    log::Capture capture;
    handle_tray_menu_event(app, "toggle_recording");
    join();
    EXPECT_TRUE(capture.contains("Could not find main window"));
    // With recording false, the rebuild from the flags gives the idle menu, and the start can be
    // tried again.
    EXPECT_EQ(rows(tray->last()).front(), "toggle_recording|Start Recording");
}

TEST_F(TrayActions, AStaleRefreshDoesNotOverwriteALaterMenu) {
    // The first refresh reads the flags, then waits; a status line is set meanwhile.
    std::mutex m;
    std::condition_variable cv;
    bool reading = false, release = false;
    auto s = std::make_shared<TrayServices>(default_tray_services());
    // Reports that the flag read has begun, then blocks until released. The wait gives up the
    // mutex, which lets the test thread take it in the meantime. Its answer, false, would lead to
    // the Start Recording menu.
    s->is_recording = [&] {
        std::unique_lock lock(m);
        reading = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return false;
    };
    set_tray_services(s);
    // Runs on its own thread because the flag read may block the caller until the test releases
    // it.
    std::thread stale([this] { update_tray_menu_async(app); });
    {
        std::unique_lock lock(m);
        // Waits until the refresh is inside its flag read. Without this the status line could be
        // set first, and the refresh would then be the later one.
        cv.wait(lock, [&] { return reading; });
    }
    set_tray_intermediate_state(app, TrayRecordingState::Stopping);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    stale.join();
    // The refresh began before the status line was set, so its outdated "toggle_recording|Start
    // Recording" menu must be dropped.
    EXPECT_EQ(rows(tray->last()).front(), "-|\u23F9 Stopping... (off)");
}

// Both ways of setting a menu are called without a registered tray: they must return normally and
// leave a warning in the log.
TEST_F(TrayActions, MissingTrayOnlyWarns) {
    unregister_tray(TRAY_ID);
    log::Capture capture;
    update_tray_menu_async(app);
    set_tray_intermediate_state(app, TrayRecordingState::Pausing);
    EXPECT_EQ(capture.messages().size() > 0, true);
    EXPECT_TRUE(capture.contains("Tray: Could not find tray with id 'main-tray'"));
}

}  // namespace
}  // namespace ql::tray
