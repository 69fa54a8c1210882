// The stored recording preferences and their commands, on real store files in a private HOME.
#include <fstream>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "common/log.h"
#include "dispatch/call_helper.h"
#include "recording/preference_commands.h"
#include "runtime/store_registry.h"
#include "platform/shell/file_dialogs.h"
#include "support/temp_home.h"

namespace ql::recording {
namespace {

using platform::shell::FileDialogRequest;

using nlohmann::json;
using nlohmann::ordered_json;

class Preferences : public ::testing::Test {
protected:
    // The commands find the store registry through the app's state. Sharing one registry with the
    // helpers lets a test see what a command stored, and the other way round.
    Preferences() { app.state().manage(stores); }

    // Writes past the preference commands, so a test can plant records those commands would not
    // produce. An ASSERT that fails here leaves just this helper; the test itself goes on.
    void store_raw(const ordered_json& value) {
        auto store = *stores->open(recording_files::PREFERENCES_STORE);
        store->set(recording_files::PREFERENCES_KEY, value);
        ASSERT_TRUE(store->save());
    }
    // Gives nullopt when no record was ever set, which the tests below use to show that nothing
    // was stored.
    std::optional<ordered_json> stored() { return (*stores->open(recording_files::PREFERENCES_STORE))->get(recording_files::PREFERENCES_KEY); }

    // Declared before `stores`, whose folder is derived from it.
    test::TempHome home;
    std::shared_ptr<runtime::StoreRegistry> stores =
        std::make_shared<runtime::StoreRegistry>(home.data_home() / "com.quorumlane.app");
    dispatch::AppHandle app;
};

TEST_F(Preferences, UnusableStoredValuesReadAsTheDefaults) {
    const std::string folder = (home.home() / "recordings").string();
    const ordered_json defaults = {{"recordingsFolder", folder}, {"autoSave", true},          {"file_format", "mp4"},
                                   {"preferred_mic_device", nullptr}, {"preferred_system_device", nullptr},
                                   {"defaultAsrModel", "r-aro-480ms"}};
    // Nothing has been stored yet, so this is the answer for a missing record.
    EXPECT_EQ(*get_recording_preferences(app), defaults);

    struct Case {
        const char* name;
        ordered_json stored;
        ordered_json expected;
    };
    // A usable record keeps its values, loses unknown keys such as `other`, and reads a missing
    // model as null, not as the default model. An unusable record is replaced as a whole: with
    // `autoSave` as a string, even the valid folder "/r" gives way to the default folder.
    const Case cases[] = {
        {"folder and autoSave only",
         {{"recordingsFolder", "/r"}, {"autoSave", false}, {"other", 1}},
         {{"recordingsFolder", "/r"}, {"autoSave", false}, {"file_format", "mp4"}, {"preferred_mic_device", nullptr},
          {"preferred_system_device", nullptr}, {"defaultAsrModel", nullptr}}},
        {"autoSave as a string", {{"recordingsFolder", "/r"}, {"autoSave", "yes"}}, defaults},
        {"file_format null", {{"recordingsFolder", "/r"}, {"autoSave", true}, {"file_format", nullptr}}, defaults},
        {"no autoSave", {{"recordingsFolder", "/r"}}, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_raw(c.stored);
        // Comparing the dumped text also pins the order of the keys.
        EXPECT_EQ(get_recording_preferences(app)->dump(), c.expected.dump());
        EXPECT_EQ(stored(), c.stored);  // reading never writes back
    }
}

TEST_F(Preferences, SettingChangesFolderAutoSaveAndAGivenModelOnly) {
    // Each field starts with a value of its own, so a field overwritten by mistake shows up in the
    // comparison.
    store_raw({{"recordingsFolder", "/old"}, {"autoSave", true}, {"file_format", "mp3"},
               {"preferred_mic_device", "USB Mic (input)"}, {"preferred_system_device", "Speakers (output)"},
               {"defaultAsrModel", "sense-voice"}});
    // Neither of the two levels exists yet, so the setter has to create both.
    const std::string folder = (home.home() / "new" / "deeper").string();

    recording_files::RecordingPreferences given;
    given.recordings_folder = folder;
    given.auto_save = false;
    // Given but not taken over: the stored "mp3" stays. The model is left unset in this first
    // call, which keeps "sense-voice".
    given.file_format = "wav";
    ASSERT_TRUE(set_recording_preferences(given, app));
    ordered_json expected = {{"recordingsFolder", folder}, {"autoSave", false}, {"file_format", "mp3"},
                             {"preferred_mic_device", "USB Mic (input)"},
                             {"preferred_system_device", "Speakers (output)"}, {"defaultAsrModel", "sense-voice"}};
    EXPECT_EQ(stored(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));  // the write probe is gone

    // A model that is given does replace the stored one; the other fields must come out as after
    // the first call.
    given.default_asr_model = "r-aro-480ms";
    ASSERT_TRUE(set_recording_preferences(given, app));
    expected["defaultAsrModel"] = "r-aro-480ms";
    EXPECT_EQ(stored(), expected);
    // The file on disk holds the same record.
    auto reread = runtime::StoreRegistry(stores->folder()).open(recording_files::PREFERENCES_STORE);
    ASSERT_TRUE(reread);
    // The second registry shares no open store with the first, so its value has to come from the
    // file.
    EXPECT_EQ((*reread)->get(recording_files::PREFERENCES_KEY), expected);
}

TEST_F(Preferences, UnusableFoldersAreRefusedAndNothingIsStored) {
    const auto file = home.home() / "a-file";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is offered as a folder.
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        std::string folder;
        // Just the start is compared, because for the plain file a further reason follows the last
        // colon.
        std::string message_start;
    };
    const Case cases[] = {
        {"empty", "", "Failed to save recording preferences: 录音保存目录不能为空"},
        {"a file", file.string(), "Failed to save recording preferences: 录音保存目录不可写 " + file.string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording_files::RecordingPreferences given;
        given.recordings_folder = c.folder;
        auto r = set_recording_preferences(given, app);
        ASSERT_FALSE(r);
        // `rfind` with position 0 can match at the very start only, which makes this a prefix
        // test.
        EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
        // The cases share one store, so a record written by the first would also be noticed in the
        // second.
        EXPECT_FALSE(stored());
    }
}

TEST_F(Preferences, HandlelessLookupFallsBackForAnEmptyFolder) {
    // This lookup takes no app handle, so it needs the registry handed over beforehand. That
    // setting outlives the test body, which is why the last line takes it back.
    recording_files::set_preferences_stores(stores);
    store_raw({{"recordingsFolder", "/data/meetings"}, {"autoSave", true}});
    EXPECT_EQ(recording_files::get_recordings_folder(), std::filesystem::path("/data/meetings"));
    store_raw({{"recordingsFolder", ""}, {"autoSave", true}});
    log::Capture logs;
    // An empty folder is still a readable record; the fallback happens in this lookup and is
    // logged.
    EXPECT_EQ(recording_files::get_recordings_folder(), home.home() / "recordings");
    EXPECT_TRUE(logs.contains("Configured recordings folder is empty, using default"));
    // The command reports the stored empty string as it is, without the fallback.
    EXPECT_EQ((*get_recording_preferences(app))["recordingsFolder"], "");
    recording_files::set_preferences_stores({});
}

TEST_F(Preferences, PickedFolderIsAnsweredNotStored) {
    // The empty optional plays a cancelled dialog, the other one a picked folder.
    for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("/picked")}) {
        SCOPED_TRACE(answer.value_or("cancelled"));
        platform::shell::set_file_dialog_presenter([answer](const FileDialogRequest& request) {
            EXPECT_EQ(request.mode, FileDialogRequest::Mode::PickFolder);
            EXPECT_TRUE(request.extensions.empty());
            return answer;
        });
        // The first dereference opens the result, so a cancelled dialog is a success that holds no
        // folder, not an error.
        EXPECT_EQ(*select_recording_folder(app), answer);
    }
    // The presenter is set outside the fixture, so it is removed here and does not answer later
    // dialogs.
    platform::shell::set_file_dialog_presenter(nullptr);
    EXPECT_FALSE(stored());
}

TEST(PreferenceCommands, ArgumentsAndBackendsThroughTheDispatcher) {
    test::TempHome home;
    dispatch::AppHandle app;
    app.state().manage(std::make_shared<runtime::StoreRegistry>(home.data_home()));
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher dispatcher(registry, app);

    // Each row sets either `ok`, compared as the whole JSON answer, or `error_part`, looked for
    // anywhere in the error text.
    struct Case {
        const char* command;
        json args;
        std::optional<std::string> ok;
        std::optional<std::string> error_part;
    };
    // The first record lacks `autoSave` and the second has a null `file_format`; both errors name
    // the argument. Backend names are matched by exact case: "screencapturekit" passes and
    // "ScreenCaptureKit" is refused. An empty name leaves two spaces in its message.
    const Case cases[] = {
        {"set_recording_preferences", {{"preferences", {{"recordingsFolder", "/r"}}}}, {}, "`preferences`"},
        {"set_recording_preferences",
         {{"preferences", {{"recordingsFolder", "/r"}, {"autoSave", true}, {"file_format", nullptr}}}}, {}, "`preferences`"},
        {"set_audio_backend", {{"backend", "screencapturekit"}}, "null", {}},
        {"set_audio_backend", {{"backend", "ScreenCaptureKit"}}, {}, "Backend ScreenCaptureKit not available on this platform"},
        {"set_audio_backend", {{"backend", ""}}, {}, "Backend  not available on this platform"},
        {"get_audio_backend_info", json::object(),
         R"([{"id":"screencapturekit","name":"ScreenCaptureKit","description":"Default system audio capture"}])", {}},
        {"get_available_audio_backends", json::object(), R"(["screencapturekit"])", {}},
        {"get_current_audio_backend", json::object(), R"("screencapturekit")", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto out = test::call(dispatcher, c.command, c.args);
        // Checked first, so that a command nobody handled is not mistaken for one that refused its
        // arguments.
        ASSERT_TRUE(out.handled);
        if (c.ok) {
            ASSERT_TRUE(out.ok) << out.error.value_or("");
            EXPECT_EQ(*out.ok, *c.ok);
        } else {
            ASSERT_TRUE(out.error);
            EXPECT_NE(out.error->find(*c.error_part), std::string::npos) << *out.error;
        }
    }
    // Refused arguments stored nothing.
    auto store = (*app.state().try_get<runtime::StoreRegistry>()->open(recording_files::PREFERENCES_STORE));
    EXPECT_FALSE(store->has(recording_files::PREFERENCES_KEY));
}

}  // namespace
}  // namespace ql::recording
