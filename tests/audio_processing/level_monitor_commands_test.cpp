/*
 * Drives the level monitor through the command dispatcher, with JSON text in and JSON text or an
 * error out. Commands start or stop a background thread that emits events on the bus, and the
 * capture sink lets a test wait for them. The monitor is global to the process, so the fixture
 * shortens its timing before a start and ends it after each test.
 */
#include "audio_processing/level_monitor_commands.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "app/register_all.h"
#include "common/log.h"
#include "dispatch/call_helper.h"
#include "support/event_capture.h"

namespace ql::audio_processing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class LevelMonitorCommands : public ::testing::Test {
protected:
    LevelMonitorCommands() {
        app::register_all_commands(registry);
        bus.add_sink("main", events);
        set_level_monitor_timing({.tick = 5ms, .restart_pause = 10ms});
    }
    ~LevelMonitorCommands() override {
        // Stop has to come before join, which would otherwise wait on a monitor still running.
        // Both precede the destruction of the members, because the thread emits into the bus until
        // it ends.
        stop_level_monitoring();
        join_level_monitor();
        set_level_monitor_timing({});
    }
    test::CallOutcome run(const char* name, const char* args) { return test::call(dispatcher, name, json::parse(args)); }

    // Declaration order matters: app is built from bus, and dispatcher from registry and app.
    runtime::EventBus bus;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    dispatch::AppHandle app{bus};
    dispatch::Registry registry;
    dispatch::Dispatcher dispatcher{registry, app};
};

TEST_F(LevelMonitorCommands, StartQueryStop) {
    ql::log::Capture log;
    EXPECT_EQ(run("is_audio_level_monitoring", "{}").ok, "false");
    EXPECT_EQ(run("start_audio_level_monitoring", R"({"deviceNames": []})").ok, "null");
    EXPECT_EQ(run("is_audio_level_monitoring", "{}").ok, "true");
    EXPECT_TRUE(log.contains("Starting audio level monitoring for devices: []"));
    // An empty device list still runs the monitor, which reports speech activity without any
    // levels.
    EXPECT_TRUE(events->wait_for("vad-speech-activity", 2s).has_value());

    log.clear();
    EXPECT_EQ(run("stop_audio_level_monitoring", "{}").ok, "null");
    EXPECT_EQ(run("stop_audio_level_monitoring", "{}").ok, "null");
    EXPECT_EQ(run("is_audio_level_monitoring", "{}").ok, "false");
    std::size_t stop_lines = 0;
    for (const auto& line : log.lines()) stop_lines += line.message == "Stopping audio level monitoring";
    EXPECT_EQ(stop_lines, 4u);  // the command's own and the monitor's, twice
}

TEST_F(LevelMonitorCommands, BadDeviceNamesStartNothing) {
    EXPECT_EQ(run("start_audio_level_monitoring", R"({"deviceNames": ["Mic"]})").ok, "null");
    ASSERT_TRUE(events->wait_for("audio-levels", 2s).has_value());
    // Created after the good start, so that start's own lines don't count. The empty log expected
    // below then shows that bad arguments are refused before the command logs anything.
    ql::log::Capture log;
    for (const char* args : {"{}", R"({"deviceNames": null})", R"({"deviceNames": "Mic"})", R"({"deviceNames": [1]})"}) {
        SCOPED_TRACE(args);
        const auto outcome = run("start_audio_level_monitoring", args);
        EXPECT_FALSE(outcome.ok.has_value());
        EXPECT_TRUE(outcome.error.has_value());
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(run("is_audio_level_monitoring", "{}").ok, "true");
    // Events from before the bad calls would satisfy a plain wait, so the test asks for one more
    // than have arrived by now.
    const auto before = events->count("audio-levels");
    ASSERT_TRUE(events->wait_for("audio-levels", 2s, before + 1).has_value());  // still running
}

}  // namespace
}  // namespace ql::audio_processing
