/*
 * Checks the app's commands mostly from the outside: a test sends a command name and JSON
 * arguments through a dispatcher and compares the reply text, the error text and the captured log
 * lines. The fixture registers the commands as start-up does, then tests set up what a command
 * reads, such as a temporary home, a models folder, a fake window or a replaced service table. Log
 * level, audio flags, language preferences, picked paths and services are reached through free
 * functions and outlive a fixture, so a test that changes them has to put them back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "transcription/asr_language.h"
#include "transcription/recording_pause_query.h"
#include "audio_processing/audio_processing_flags.h"
#include "dispatch/core_services.h"
#include "app/commands/frontend_log.h"
#include "app/commands/read_audio_file.h"
#include "app/register_all.h"
#include "dispatch/call_helper.h"
#include "common/json.h"
#include "common/log.h"
#include "shared/picked_files.h"
#include "support/temp_home.h"
#include "model_download/models_directory.h"

namespace ql::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using test::call;

class CoreCommands : public ::testing::Test {
protected:
    // The log level belongs to the process, not to the fixture, so it is saved here and restored
    // in the destructor. Info is the level the tests count on: info messages reach a capture and
    // debug messages do not.
    CoreCommands() {
        app::register_all_commands(registry);
        saved_level = log::max_level();
        log::set_max_level(log::LevelFilter::Info);
    }
    ~CoreCommands() override { log::set_max_level(saved_level); }

    // args is JSON text, so a raw string in a test reads like the real request. Malformed text
    // throws in json::parse before the dispatcher is reached.
    test::CallOutcome run(const char* name, const char* args) {
        return call(dispatcher, name, json::parse(args));
    }

    dispatch::AppHandle app;
    dispatch::Registry registry;
    // Members are initialised in the order they are declared, so registry and app have to stand
    // above the dispatcher built from them.
    dispatch::Dispatcher dispatcher{registry, app};
    log::LevelFilter saved_level;
};

TEST_F(CoreCommands, FrontendLogLevelsPrefixAndArguments) {
    struct Case {
        const char* args;
        bool ok;
        std::optional<log::Level> level;  // none: nothing logged
        const char* message;
    };
    const Case cases[] = {
        {R"({"level":"WARN","message":"m"})", true, log::Level::Warn, "m"},
        {R"({"level":"warning","message":"m"})", true, log::Level::Info, "m"},
        {R"({"level":"Error","message":"m"})", true, log::Level::Error, "m"},
        {R"({"level":"log","message":"m"})", true, log::Level::Info, "m"},
        {R"({"level":"debug","message":"m"})", true, std::nullopt, ""},
        {R"({"level":"info","message":"m","file":"a.js","line":12})", true, log::Level::Info, "[a.js:12] m"},
        {R"({"level":"info","message":"m","file":"a.js"})", true, log::Level::Info, "[a.js] m"},
        {R"({"level":"info","message":"m","line":12})", true, log::Level::Info, "m"},
        {R"({"level":"info","message":"m","file":null,"line":null})", true, log::Level::Info, "m"},
        {R"({"level":"info","message":"m","line":1.5})", false, std::nullopt, ""},
        {R"({"level":"info","message":"m","line":-1})", false, std::nullopt, ""},
        {R"({"level":"info","message":"a\r\nINFO forged\tline\u001b[0m\u2028"})", true, log::Level::Info,
         "a\\r\\nINFO forged\\tline\\u{1b}[0m\\u{2028}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // A new capture for each case, so that the line count below covers this call alone.
        log::Capture capture;
        auto out = run("frontend_log", c.args);
        EXPECT_EQ(out.replies, 1);
        if (!c.ok) {
            // The refused cases all fail on the line number; the error has to name both that
            // argument and the command.
            ASSERT_TRUE(out.error);
            EXPECT_NE(out.error->find("`line`"), std::string::npos);
            EXPECT_NE(out.error->find("`frontend_log`"), std::string::npos);
        } else {
            EXPECT_EQ(out.ok, std::optional<std::string>("null"));
        }
        auto lines = capture.lines();
        // Covers two kinds of case: refused arguments, and the debug message, which gets a
        // successful reply but is dropped by the fixture's Info level.
        if (!c.level) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // ASSERT rather than EXPECT, because lines[0] below would be out of range on an empty
        // list.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, *c.level);
        EXPECT_EQ(lines[0].target, "app_lib");
        EXPECT_EQ(lines[0].message, c.message);
    }
}

// Calls the function behind the command directly; 10000 characters must arrive as one line,
// neither cut nor split.
TEST_F(CoreCommands, LongMessagesAreWrittenWhole) {
    log::Capture capture;
    const std::string message(10000, 'x');
    EXPECT_TRUE(frontend_log("info", message, std::nullopt, std::nullopt).has_value());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, message);
}

TEST_F(CoreCommands, AudioProcessingFlags) {
    // The flags are shared by the whole process, so they are put into a known state before the
    // reply is compared as text.
    ASSERT_TRUE(audio_processing::set_audio_processing_flags(false, false, false));
    EXPECT_EQ(run("get_audio_processing_flags", "{}").ok,
              std::optional<std::string>(R"({"agc":false,"rnnoise":false,"ebu":false})"));
    // Opened after the flags were set above, so that only what the command itself logs is counted.
    log::Capture capture;
    // A null flag and a missing one both mean "leave as it is": agc and ebu stay false, and the
    // single log line is for rnnoise.
    EXPECT_EQ(run("set_audio_processing_flags", R"({"rnnoise":true,"agc":null})").ok,
              std::optional<std::string>("null"));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Audio processing flag: RNNoise = true"});
    EXPECT_FALSE(audio_processing::is_agc_enabled());
    EXPECT_TRUE(audio_processing::is_rnnoise_enabled());
    EXPECT_FALSE(audio_processing::is_ebu_enabled());
    // Turns RNNoise off again for later tests; nullopt leaves the other two flags untouched.
    ASSERT_TRUE(audio_processing::set_audio_processing_flags(std::nullopt, false, std::nullopt));
}

TEST_F(CoreCommands, ReadAudioFile) {
    test::TempHome home;
    const auto dir = home.home() / "recordings" / "Rec_1";
    fs::create_directories(dir);
    const auto empty = dir / "empty.wav";
    // Opening the stream is enough to create the file, with zero bytes. An empty file is a valid
    // read and gives "[]", not an error.
    std::ofstream(empty).close();
    const auto small = dir / "small.wav";
    // The explicit length is needed because the first byte is zero: without it the string would
    // end there and be empty. The bytes 0x00, 0x7f and 0xff must come back as 0, 127 and 255, so
    // they are read as unsigned.
    std::ofstream(small, std::ios::binary) << std::string("\x00\x7f\xff", 3);
    // The app's own data folder is readable as well as the recordings folder.
    const auto in_data = home.data_home() / "com.quorumlane.app" / "cache.wav";
    fs::create_directories(in_data.parent_path());
    std::ofstream(in_data, std::ios::binary) << "ab";

    EXPECT_EQ(call(dispatcher, "read_audio_file", {{"filePath", empty.string()}}).ok,
              std::optional<std::string>("[]"));
    EXPECT_EQ(call(dispatcher, "read_audio_file", {{"filePath", small.string()}}).ok,
              std::optional<std::string>("[0,127,255]"));
    EXPECT_EQ(call(dispatcher, "read_audio_file", {{"filePath", in_data.string()}}).ok,
              std::optional<std::string>("[97,98]"));
    auto out = call(dispatcher, "read_audio_file", {{"filePath", (dir / "missing.wav").string()}});
    ASSERT_TRUE(out.error);
    // rfind with position 0 only matches at the start, so this is a prefix test; whatever follows
    // the system's reason is left open.
    EXPECT_EQ(out.error->rfind("Failed to read audio file: No such file or directory", 0), 0u) << *out.error;

    // The limit is inclusive: the three-byte file is refused at 2 and read at 3.
    auto capped = read_audio_file(small.string(), 2);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().message, "Failed to read audio file: the file is larger than 2 bytes");
    EXPECT_TRUE(read_audio_file(small.string(), 3).has_value());
}

TEST_F(CoreCommands, ReadAudioFileRefusesWhatTheAppDoesNotOwn) {
    test::TempHome home;
    test::TempDir outside;
    const auto recordings = home.home() / "recordings";
    fs::create_directories(recordings);
    const auto foreign = outside / "other.wav";
    std::ofstream(foreign, std::ios::binary) << "xyz";
    // By their text, paths through these two links lie inside the recordings folder, while their
    // targets lie outside. They are refused only if access is decided on the resolved path.
    fs::create_symlink("/etc/hostname", recordings / "hostname.wav");
    fs::create_directory_symlink(outside.path(), recordings / "linked-folder");
    // A folder beside the recordings folder whose name merely starts the same way.
    fs::create_directories(home.home() / "recordings-old");
    std::ofstream(home.home() / "recordings-old" / "a.wav") << "a";

    // Beyond the links, the list covers a path that leaves the folder through "..", a neighbour
    // whose name shares the "recordings" prefix and so must not pass a plain text comparison, the
    // recordings folder itself, and an empty path.
    const std::string refused[] = {
        "/etc/hostname",
        (recordings / "hostname.wav").string(),
        (recordings / "linked-folder" / "other.wav").string(),
        (recordings / ".." / "recordings-old" / "a.wav").string(),
        (home.home() / "recordings-old" / "a.wav").string(),
        foreign.string(),
        recordings.string(),
        "",
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        auto out = call(dispatcher, "read_audio_file", {{"filePath", path}});
        ASSERT_TRUE(out.error);
        // The error repeats the path exactly as it was passed in, not its resolved form.
        EXPECT_EQ(*out.error, "Failed to read audio file: access denied: " + path);
    }

    // A file the user chose in a dialog of this run may be read wherever it lies.
    shared::remember_picked_path(foreign);
    EXPECT_EQ(call(dispatcher, "read_audio_file", {{"filePath", foreign.string()}}).ok,
              std::optional<std::string>("[120,121,122]"));
    // The path remembered was the direct one, yet the same file is now readable through the link
    // too, so the comparison is made on the resolved file.
    EXPECT_TRUE(call(dispatcher, "read_audio_file", {{"filePath", (recordings / "linked-folder" / "other.wav").string()}}).ok);
    // Withdraws the permission at once, as the next call shows, and keeps the picked path from
    // leaking into other tests.
    shared::forget_picked_paths();
    EXPECT_TRUE(call(dispatcher, "read_audio_file", {{"filePath", foreign.string()}}).error);
}

// The audio test language, while set, outranks the recognition preference. "auto" is a real value
// there and hides the preference "en"; only nullopt clears it and lets "en" through again. The
// first check expects the preference to be "auto", which is why the last line sets it back.
TEST_F(CoreCommands, EffectiveAsrLanguage) {
    EXPECT_EQ(transcription::effective_asr_language(), std::optional<std::string>("auto"));
    transcription::set_recognition_language_preference("en");
    EXPECT_EQ(transcription::effective_asr_language(), std::optional<std::string>("en"));
    transcription::set_audio_test_language("auto");
    EXPECT_EQ(transcription::effective_asr_language(), std::optional<std::string>("auto"));
    transcription::set_audio_test_language(std::nullopt);
    EXPECT_EQ(transcription::effective_asr_language(), std::optional<std::string>("en"));
    transcription::set_recognition_language_preference("auto");
}

TEST_F(CoreCommands, TheProgramInstallsEveryService) {
    // The fixture registered every command, as the program does at start-up.
    EXPECT_EQ(dispatch::core_service_stand_ins(), std::vector<std::string>{});
}

TEST_F(CoreCommands, SummaryModelsAreTheCatalogueEntriesWithTheirFiles) {
    test::TempHome home;
    test::TempDir models;
    // Points the catalogue at an empty folder, so that models installed on the developer's machine
    // cannot change the result.
    ASSERT_TRUE(model_download::set_models_directory_custom(models.path().string()));
    // Compared as text, so the order of the models and of the keys within an entry is part of what
    // is checked.
    const std::string none_installed =
        R"([{"id":"qwen2.5-3b-instruct-q4_k_m","displayName":"Qwen2.5-3B-Instruct（会议总结）","installed":false},)"
        R"({"id":"qwen3-4b-instruct-2507-q4_k_m","displayName":"Qwen3-4B-Instruct-2507（会议总结）","installed":false},)"
        R"({"id":"gemma-3-4b-it-q4_k_m","displayName":"Gemma-3-4B-it（会议总结）","installed":false}])";
    EXPECT_EQ(run("summary_local_models", "{}").ok, std::optional<std::string>(none_installed));

    // A folder without its model file is not an installed model.
    fs::create_directories(models.path() / "gemma-3-4b-it");
    EXPECT_EQ(run("summary_local_models", "{}").ok, std::optional<std::string>(none_installed));
    // The file name decides here: four bytes of content are enough for the entry to count as
    // installed.
    std::ofstream(models.path() / "gemma-3-4b-it" / "google_gemma-3-4b-it-Q4_K_M.gguf") << "GGUF";
    // If the command failed, "null" is parsed instead; its size is 0, so the assertion below
    // reports the failure and the indexing is not reached.
    auto listed = json::parse(run("summary_local_models", "{}").ok.value_or("null"));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["installed"], false);
    EXPECT_EQ(listed[1]["installed"], false);
    EXPECT_EQ(listed[2]["installed"], true);
}

TEST_F(CoreCommands, CommandsOverInstalledServices) {
    // This table answers with errors. A missing device turns into null in a successful reply,
    // whereas a failure to open the sound settings is passed on as an error prefixed with "Failed:
    // ".
    dispatch::CoreServices none;
    none.default_input_device_name = []() -> Result<std::string> {
        return Error{ErrorKind::NotFound, "No default input device found"};
    };
    none.open_sound_settings = []() -> Result<void> {
        return Error{ErrorKind::Unsupported, "No sound settings program is installed"};
    };
    none.get_default_output_device = []() -> Result<std::string> {
        return Error{ErrorKind::NotFound, "No default output device found"};
    };
    // A copy of the whole table, taken before it is replaced. The lambdas set further down refer
    // to the local steps, so the table must be restored before this test ends. For that reason the
    // checks in between are EXPECT: a failing ASSERT would return early and leave those references
    // dangling.
    const dispatch::CoreServices installed = *dispatch::core_services();
    dispatch::set_core_services(none);
    EXPECT_EQ(run("get_default_audio_devices", "{}").ok,
              std::optional<std::string>(R"({"microphone":null,"speaker":null})"));
    EXPECT_EQ(run("open_system_sound_settings", "{}").error,
              std::optional<std::string>("Failed: No sound settings program is installed"));

    std::vector<std::string> steps;
    // No output device function is set in this table, and the reply still carries a null speaker
    // beside the microphone's name.
    dispatch::CoreServices s;
    s.default_input_device_name = []() -> Result<std::string> { return std::string("Mic"); };
    // Returning nullopt means the catalogue has no such model, and the command leaves it out:
    // three ids are asked for and two are listed. Only the gemma entry is marked as installed.
    s.find_local_model = [](const std::string& id) -> std::optional<dispatch::CoreServices::ModelEntry> {
        if (id == "qwen3-4b-instruct-2507-q4_k_m") return std::nullopt;
        return dispatch::CoreServices::ModelEntry{id, "Name of " + id, id.starts_with("gemma")};
    };
    // The names returned here are the models just released; the command must announce each of them
    // through emit_model_unloaded.
    s.release_local_recognizers = [&] {
        steps.push_back("release");
        return std::vector<std::string>{"offline-model", "streaming-model"};
    };
    s.emit_model_unloaded = [&](const std::string& m) { steps.push_back("unloaded " + m); };
    s.unload_opus_engines = [&] { steps.push_back("opus"); };
    s.stop_llama_helper = [&] { steps.push_back("llama"); };
    dispatch::set_core_services(s);

    EXPECT_EQ(run("get_default_audio_devices", "{}").ok,
              std::optional<std::string>(R"({"microphone":"Mic","speaker":null})"));
    EXPECT_EQ(run("summary_local_models", "{}").ok,
              std::optional<std::string>(
                  R"([{"id":"qwen2.5-3b-instruct-q4_k_m","displayName":"Name of qwen2.5-3b-instruct-q4_k_m","installed":false},)"
                  R"({"id":"gemma-3-4b-it-q4_k_m","displayName":"Name of gemma-3-4b-it-q4_k_m","installed":true}])"));
    log::Capture capture;
    EXPECT_EQ(run("clear_all_model_backends", "{}").ok, std::optional<std::string>("null"));
    // The order matters as well as the calls: recognizers are released first, their unload events
    // follow in the order returned, then the opus engines and the llama helper are stopped.
    EXPECT_EQ(steps, (std::vector<std::string>{"release", "unloaded offline-model", "unloaded streaming-model",
                                               "opus", "llama"}));
    EXPECT_TRUE(capture.contains("All model backends cleared"));

    // Put the program's services back for the other tests.
    dispatch::set_core_services(installed);
}

// Recognition asks recording control, which stands above it, through the query start-up hands
// down; without it a paused recording's silent stream would count as lost audio.
TEST_F(CoreCommands, RecognitionIsHandedTheRecordingPauseQuery) {
    // Checked first because a plain "not paused" below would not show by itself that a query had
    // been installed.
    EXPECT_TRUE(transcription::has_recording_pause_query());
    EXPECT_FALSE(transcription::recording_is_paused()) << "no recording runs";
}

TEST_F(CoreCommands, FocusMainWindow) {
    // Both results start out as success, so a test only sets the step that should fail.
    struct FakeWindow : dispatch::Window {
        Result<void> show_result;
        Result<void> focus_result;
        std::string label() const override { return "main"; }
        Result<void> show() override { return show_result; }
        Result<void> set_focus() override { return focus_result; }
    };
    auto window = std::make_shared<FakeWindow>();
    // The window is found by its label; a lookup for anything but "main" gets null.
    app.set_window_lookup([&](std::string_view label) -> std::shared_ptr<dispatch::Window> {
        return label == "main" ? window : nullptr;
    });
    EXPECT_EQ(run("focus_main_window", "{}").ok, std::optional<std::string>("null"));
    window->focus_result = Error{ErrorKind::Internal, "no focus"};
    EXPECT_EQ(run("focus_main_window", "{}").error, std::optional<std::string>("Failed to focus main window: no focus"));
    // focus_result still holds its error, so both steps would fail now. The reply names the show
    // step, which proves that showing comes first and that its failure ends the command.
    window->show_result = Error{ErrorKind::Internal, "hidden"};
    EXPECT_EQ(run("focus_main_window", "{}").error, std::optional<std::string>("Failed to show main window: hidden"));
}

// The window to drag is the one that sent the call, handed over as the last argument. No lookup by
// label is set up, unlike in the focus test.
TEST_F(CoreCommands, StartWindowDragMovesTheCallingWindow) {
    struct DragWindow : dispatch::Window {
        int drags = 0;
        Result<void> drag_result;
        std::string label() const override { return "floating-ball"; }
        Result<void> show() override { return {}; }
        Result<void> set_focus() override { return {}; }
        Result<void> start_dragging() override {
            ++drags;
            return drag_result;
        }
    };
    auto window = std::make_shared<DragWindow>();
    EXPECT_EQ(call(dispatcher, "start_window_drag", json::object(), window).ok, std::optional<std::string>("null"));
    EXPECT_EQ(window->drags, 1);
    window->drag_result = Error{ErrorKind::Closed, "event loop has ended"};
    // The window's error text is passed on unchanged, without a prefix such as the focus command
    // adds.
    EXPECT_EQ(call(dispatcher, "start_window_drag", json::object(), window).error, std::optional<std::string>("event loop has ended"));
    // Without a calling window the body never runs.
    EXPECT_TRUE(call(dispatcher, "start_window_drag", json::object()).error.has_value());
    // One successful drag and one failed drag make two; the call without a window added none.
    EXPECT_EQ(window->drags, 2);
}

// These messages go out under their own log target and with a fixed prefix, which keeps them apart
// from the frontend_log lines written to "app_lib".
TEST_F(CoreCommands, FloatingBallDiag) {
    log::Capture capture;
    EXPECT_EQ(run("floating_ball_diag", R"({"msg":"pos 3,4"})").ok, std::optional<std::string>("null"));
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].target, "app_lib::floating_ball");
    EXPECT_EQ(capture.lines()[0].message, "[floatprobe] pos 3,4");
}

}  // namespace
}  // namespace ql::app

