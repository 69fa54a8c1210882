// The stop command's body: the application's finishing steps around recording control's stop.
#include <fstream>

#include "app/commands/stop_recording_command.h"
#include "dispatch/registry.h"
#include "app/commands/recording_flags.h"
#include "common/log.h"
#include "recording/stop_entry.h"
#include "stop_fixture.h"
#include "subtitle/subtitle_buffer.h"

namespace ql::app {
namespace {

namespace fs = std::filesystem;

// Adds cleanup for the two pieces of process-wide state that the base fixture leaves alone, the
// application's own recording flag and the subtitle buffer. This destructor runs before the base
// one, so both are reset while the bus and the services still exist.
class StopCommand : public test::StopFixture {
protected:
    ~StopCommand() override {
        app_recording_flag = false;
        subtitle::subtitle_buffer().clear();
    }
    // Keeps only messages logged under the "app_lib" target, in order, so a test can compare the
    // exact list even when other targets log during the same stop.
    std::vector<std::string> app_lines(const log::Capture& logs) const {
        std::vector<std::string> out;
        for (const auto& l : logs.lines())
            if (l.target == "app_lib") out.push_back(l.message);
        return out;
    }
};

TEST_F(StopCommand, NothingRecordingOnlySaysSo) {
    // Set while IS_RECORDING stays false, so the later check shows that the early return leaves
    // this flag as it found it.
    app_recording_flag = true;
    log::Capture logs;
    EXPECT_TRUE(stop_recording_body(app, "", services).has_value());
    EXPECT_EQ(app_lines(logs), (std::vector<std::string>{"Attempting to stop recording...", "Recording is already stopped"}));
    EXPECT_TRUE(app_recording_flag);
    EXPECT_EQ(tray_updates, 0);
    EXPECT_TRUE(events->events().empty());
}

TEST_F(StopCommand, OnlyAnAbsoluteSavePathNamesAFolder) {
    struct Case {
        const char* path;
        std::optional<fs::path> folder;
    };
    // Blank input, the null devices and relative paths give no folder; "NUL" matches in any letter
    // case. Surrounding whitespace is dropped before the path is judged, so "
    // /data/meetings/notes.json\t" becomes an absolute path whose parent is /data/meetings, while
    // "/notes.json" gives the root itself.
    const Case cases[] = {
        {"", std::nullopt},           {"   ", std::nullopt},        {"NUL", std::nullopt},
        {" nUl ", std::nullopt},      {"/dev/null", std::nullopt},  {"notes.json", std::nullopt},
        {"out/notes.json", std::nullopt}, {"/notes.json", fs::path("/")},
        {" /data/meetings/notes.json\t", fs::path("/data/meetings")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(save_folder_of(c.path), c.folder);
    }
}

TEST_F(StopCommand, AFinishedStopClearsTheFlagsAndMakesTheSaveFolder) {
    shared::IS_RECORDING = true;
    app_recording_flag = true;
    // A finished segment goes in first; without it the empty snapshot below would prove nothing
    // about clearing.
    subtitle::subtitle_buffer().push_segment({.sequence_id = 1, .text = "line", .is_partial = false});
    // The test creates neither level, so the body has to make "exports" as well as "deep".
    const auto target = home.home() / "exports" / "deep";
    log::Capture logs;
    ASSERT_TRUE(stop_recording_body(app, (target / "notes.json").string(), services).has_value());

    EXPECT_FALSE(shared::IS_RECORDING);
    EXPECT_FALSE(app_recording_flag);
    EXPECT_FALSE(shared::stop_in_progress);
    EXPECT_EQ(tray_updates, 2) << "once by the stop, once by the body";
    EXPECT_TRUE(subtitle::subtitle_buffer().snapshot().empty());
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(logs.contains("Successfully showed recording stopped notification"));
    EXPECT_EQ(events->count("recording-stopped"), 1u);
}

TEST_F(StopCommand, AStopWhileAnotherRunsLeavesTheFlagToIt) {
    shared::IS_RECORDING = true;
    app_recording_flag = true;
    // Set by hand with no second stop behind it, so nothing here completes that stop. Both
    // recording flags must therefore still be true at the end, and the base destructor resets the
    // shared ones.
    shared::stop_in_progress = true;  // the other stop
    log::Capture logs;
    EXPECT_TRUE(stop_recording_body(app, "", services).has_value());
    EXPECT_TRUE(logs.contains(recording::DUPLICATE_STOP_MESSAGE));
    EXPECT_TRUE(logs.contains("stop_recording 与另一路停止流程并行：由执行中的那一路负责收尾标志"));
    EXPECT_TRUE(app_recording_flag);
    EXPECT_TRUE(shared::IS_RECORDING);
    EXPECT_TRUE(events->events().empty());
}

TEST_F(StopCommand, ASaveFolderThatCannotBeMadeIsReportedAfterTheStop) {
    shared::IS_RECORDING = true;
    app_recording_flag = true;
    const auto blocker = home.home() / "file";
    // The temporary stream closes at the end of this statement, leaving a regular file on disk. A
    // directory cannot be created beneath a regular file, so making "file/sub" has to fail.
    std::ofstream(blocker) << "x";
    auto stopped = stop_recording_body(app, (blocker / "sub" / "notes.json").string(), services);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().message.starts_with("Failed to create save directory: ")) << stopped.error().message;
    // The error comes back although the recording has ended: a folder failure must not leave
    // either flag set.
    EXPECT_FALSE(app_recording_flag);
    EXPECT_FALSE(shared::IS_RECORDING);
}

TEST_F(StopCommand, AStopThatBypassesTheBodyClearsTheFlagToo) {
    // The tray and the capture's own end call the stop sequence directly; a later quit must
    // not wait for a recording that has ended.
    dispatch::Registry registry;
    // Has to precede the stop, since the direct call below skips the body that would otherwise
    // clear the application's flag.
    register_stop_recording_command(registry);
    shared::IS_RECORDING = true;
    app_recording_flag = true;
    EXPECT_TRUE(recording::stop_recording(app, recording::RecordingArgs{}, services).has_value());
    EXPECT_FALSE(shared::IS_RECORDING);
    EXPECT_FALSE(app_recording_flag);

    // A request answered as a duplicate leaves the flag to the stop that runs.
    app_recording_flag = true;
    shared::stop_in_progress = true;
    EXPECT_TRUE(recording::stop_recording(app, recording::RecordingArgs{}, services).has_value());
    EXPECT_TRUE(app_recording_flag);
    shared::stop_in_progress = false;
    // The listener is process-wide and would outlive this test, so it is removed before later
    // tests run their own stops.
    recording::set_stop_ended_listener(nullptr);
}

}  // namespace
}  // namespace ql::app
