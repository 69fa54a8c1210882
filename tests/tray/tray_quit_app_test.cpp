// Quit from the tray during a real recording: the built program (with its test control
// socket) on a private X server, sound server and session bus, whose tray area is the
// test's StatusNotifierWatcher. The recording is stopped and saved before the exit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/hooked_program.h"
#include "support/pulse_fixture.h"
#include "support/status_notifier_watcher.h"
#include "support/toy_model.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

class TrayQuitApp : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        program_.emplace(pulse_->dir() / "app");
        // A recording starts only with its recognition model in place: a generated toy one.
        ASSERT_TRUE(write_toy_sense_voice(program_->models_dir() / "sense-voice"));
    }
    void TearDown() override {
        program_.reset();
        PulseTest::TearDown();
    }

    void start() { ASSERT_TRUE(program_->start()) << "the main window did not come up"; }

    // The command's JSON result, or the error text as a string.
    json invoke(const std::string& command, const json& args) {
        const auto script = "try { return await window.__QL_INTERNALS__.invoke('" + command + "', " + args.dump() +
                            "); } catch (e) { return 'error: ' + String(e); }";
        return program_->control({{"op", "eval"}, {"script", script}}).value("value", json());
    }

    int wait_exit(std::chrono::milliseconds timeout) { return program_->wait_exit(timeout); }

    std::optional<HookedProgram> program_;
};

TEST_F(TrayQuitApp, QuitDuringARecordingSavesItThenExits) {
    StatusNotifierWatcher watcher;
    start();
    const auto item = watcher.wait_for_item(30s);
    ASSERT_TRUE(item) << "the tray icon did not register";

    ASSERT_EQ(invoke("start_recording", {{"micDeviceName", nullptr}, {"systemDeviceName", nullptr},
                                         {"meetingName", "Tray quit"}}),
              json());
    json folder;
    ASSERT_TRUE(wait_for([&] {
        folder = invoke("get_meeting_folder_path", json::object());
        return folder.is_string();
    }, 20s));
    // The menu follows the recording.
    ASSERT_TRUE(wait_for([&] {
        for (const auto& r : watcher.menu_layout(*item))
            if (r.label == "\u23F9 Stop Recording") return true;
        return false;
    }, 20s));
    // The quit comes once audio has been captured (the meters carry captured samples), so
    // there is audio to save however slowly the sound server starts on a busy machine.
    auto listened = program_->control({{"op", "eval"}, {"script", R"(
        const shell = window.__QL_INTERNALS__;
        window.capturedAudio = false;
        const handler = shell.transformCallback((record) => {
            if ((record.payload.levels ?? []).some((l) => (l.samples ?? []).length > 0)) window.capturedAudio = true;
        });
        return await shell.invoke('plugin:event|listen', {event: 'audio-levels', target: {kind: 'Any'}, handler});)"}});
    ASSERT_EQ(listened["ok"], true) << listened.dump();
    ASSERT_TRUE(wait_for([&] {
        return program_->control({{"op", "eval"}, {"script", "return window.capturedAudio"}}).value("value", false);
    }, 60s)) << "no audio was captured";

    ASSERT_TRUE(watcher.click_label(*item, "Quit"));
    EXPECT_EQ(wait_exit(90s), 0);

    const fs::path dir = folder.get<std::string>();
    EXPECT_TRUE(fs::exists(dir / "audio.mp4")) << dir;
    const auto metadata = json::parse(read_file(dir / "metadata.json"), nullptr, false);
    ASSERT_FALSE(metadata.is_discarded());
    EXPECT_EQ(metadata["status"], "completed");
}

TEST_F(TrayQuitApp, QuitAfterAStopFromTheTrayExitsWithoutWaitingForTheRecording) {
    StatusNotifierWatcher watcher;
    start();
    const auto item = watcher.wait_for_item(30s);
    ASSERT_TRUE(item) << "the tray icon did not register";
    auto item_id = [&](const std::string& label) {
        for (const auto& r : watcher.menu_layout(*item))
            if (r.label == label) return r.id;
        return std::int32_t{-1};
    };

    ASSERT_EQ(invoke("start_recording", {{"micDeviceName", nullptr}, {"systemDeviceName", nullptr},
                                         {"meetingName", "Tray stop"}}),
              json());
    ASSERT_TRUE(wait_for([&] { return item_id("\u23F9 Stop Recording") >= 0; }, 20s));
    ASSERT_TRUE(watcher.click_label(*item, "\u23F9 Stop Recording"));
    // The menu offers a start again once the stop has ended.
    ASSERT_TRUE(wait_for([&] { return item_id("\u23F9 Stop Recording") < 0 && item_id("Quit") >= 0; }, 60s));
    // The flags clear one after another as the stop sequence ends, a moment after the menu
    // changes; a quit before the last of them is rightly a quit during a recording.
    ASSERT_TRUE(wait_for([&] {
        const auto flags = program_->control({{"op", "recording_flags"}});
        return flags.value("ok", false) && !flags.value("app_recording_flag", true) &&
               !flags.value("IS_RECORDING", true) && !flags.value("stop_in_progress", true);
    }, 60s));

    // The icon's file lies in a runtime folder of the program's own, which goes with the exit.
    const fs::path icon_dir = watcher.item_properties(*item)["IconThemePath"];
    ASSERT_TRUE(fs::is_directory(icon_dir)) << icon_dir;
    ASSERT_TRUE(watcher.click_label(*item, "Quit"));
    // A flag left set would hold the quit for the whole 30 s close limit and log it (below).
    EXPECT_EQ(wait_exit(90s), 0);
    EXPECT_FALSE(fs::exists(icon_dir)) << icon_dir;
    std::string log;
    for (const auto& e : fs::directory_iterator(program_log_dir(program_->root())))
        if (e.path().filename().string().starts_with("app_")) log = read_file(e.path());
    EXPECT_EQ(log.find("Quit requested during a recording"), std::string::npos) << log;
    EXPECT_EQ(log.find("关窗兜底：等待 30s 仍未收尾，强制退出"), std::string::npos) << log;
}

}  // namespace
}  // namespace ql::test
