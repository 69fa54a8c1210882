/*
 * Runs the program's start-up in a temporary home and checks the state, files, log lines and exit
 * it leaves behind. SetupRun gathers the store, the handle and the hooks: a test seeds files or
 * sets its fields first, then calls run(), then inspects what the hooks recorded. Other tests call
 * single steps directly, such as restoring the remote switch or applying persisted settings. Much
 * of what is checked is process-wide, so values are reset before use, and background jobs must
 * finish before the handle they use is destroyed.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "app/persisted_settings.h"
#include "app/startup_error_text.h"
#include "shared/remote_switch.h"
#include "app/run.h"
#include "dispatch/startup_ready.h"
#include "transcription/flow_settings.h"
#include "common/log.h"
#include "database/manager.h"
#include "database/repositories/setting.h"
#include "database/setup.h"
#include "notifications/manager.h"
#include "subtitle/subtitle_buffer.h"
#include "summary/summary_api_config.h"
#include "runtime/job_registry.h"
#include "support/temp_home.h"
#include "translation/translation_settings.h"

namespace ql::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// These values outlive a test, so each SetupRun and each table row starts from here. The remote
// flag starts off, so a test that finds it on knows that start-up turned it on.
void reset_process_settings() {
    translation::set_translation_engine_value("opus");
    translation::set_target_lang_value("en");
    translation::set_home_lang_value("zh");
    transcription::FLOW_PAUSE_SECS = 10;
    summary::set_summary_api_config(std::nullopt);
    shared::remote_enabled_flag() = false;
}

// One start-up with its own home. The member order matters: data is built from home and stores
// from data. Fields that steer the run must be set before run() copies them into the hooks.
struct SetupRun {
    test::TempHome home;
    // Only a path at this point. Tests may create the folder, leave that to start-up, or put a
    // regular file in its place to make start-up fail.
    fs::path data = home.data_home() / "com.quorumlane.app";
    // Built before write_settings can run, yet settings written afterwards still count, as
    // SwitchOffMeansNoWarmUp shows.
    runtime::StoreRegistry stores{data};
    dispatch::AppHandle app;
    // Empty means that start-up never asked the process to exit, which is how the tests recognise
    // success.
    std::optional<int> exit_code;
    std::string caption, text;
    // Left empty, the work meant for after the paint is not held back, and FreshDataFolder gets
    // its notification manager without further action.
    std::function<void(std::function<void()>)> after_first_paint;
    bool database_started_before = false;  // as the program does, while the shell builds

    SetupRun() { reset_process_settings(); }
    // The start-up tasks hold the handle: let the last of them finish before it goes (they
    // are jobs of the process's registry, which a test cannot close for the next one).
    ~SetupRun() {
        wait_for_notifications();
        runtime::jobs().wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }

    // Polls for at most 1000 rounds of 5 ms, about 5 s, and returns without a word if time runs
    // out. Callers that need the manager must check for it themselves.
    void wait_for_notifications() {
        auto slot = app.state().try_get<dispatch::NotificationSlot>();
        if (!slot) return;
        for (int i = 0; i < 1000; ++i) {
            {
                // The lock is held for the look only and released before the sleep, because the
                // start-up task needs it to put the manager in.
                std::shared_lock lock(slot->lock);
                if (slot->manager) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void run() {
        // The slot has to be in the state before set-up starts, since the notification task fills
        // an existing one and wait_for_notifications looks it up there.
        app.state().manage(std::make_shared<dispatch::NotificationSlot>());
        SetupHooks hooks;
        hooks.stores = &stores;
        hooks.show_startup_error = [this](const std::string& c, const std::string& t) { caption = c, text = t; };
        hooks.exit_process = [this](int code) { exit_code = code; };
        hooks.after_first_paint = after_first_paint;
        // Starts the database on the same handle that run_setup then gets, and passes the pending
        // result on, so set-up waits for it and does not open a second one.
        if (database_started_before) hooks.database_started = start_database_initialization(app, hooks.database_env);
        run_setup(app, hooks);
    }
    void write_settings(const std::string& body) {
        fs::create_directories(data);
        std::ofstream(data / "settings.json") << body;
    }
    // Reads the file from disk on each call and not through the store, so it shows what was really
    // saved. A missing file makes the parse throw, which fails the test.
    json settings() {
        std::ifstream f(data / "settings.json");
        return json::parse(f);
    }
};

// The messages' locale for one test, as the desktop session sets it.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* locale) {
        // The value is copied at once because the pointer from getenv may no longer be valid after
        // the setenv below.
        if (const char* was = std::getenv("LC_ALL")) saved_ = was;
        ::setenv("LC_ALL", locale, 1);
    }
    // An unset variable is restored by unsetting it; writing an empty string would leave LC_ALL
    // defined where it was not before.
    ~ScopedLocale() {
        if (saved_) ::setenv("LC_ALL", saved_->c_str(), 1);
        else ::unsetenv("LC_ALL");
    }

private:
    std::optional<std::string> saved_;
};

// Keeps one log target in its order, so that lines other parts log in between cannot upset checks
// on neighbouring messages.
std::vector<std::string> app_lib_messages(const log::Capture& c) {
    std::vector<std::string> out;
    for (const auto& l : c.lines())
        if (l.target == "app_lib") out.push_back(l.message);
    return out;
}

TEST(Setup, FreshDataFolder) {
    log::Capture capture;
    SetupRun s;
    s.run();
    ASSERT_FALSE(s.exit_code);
    const auto lines = app_lib_messages(capture);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Application setup complete");
    ASSERT_TRUE(s.app.state().try_get<database::AppState>());
    EXPECT_TRUE(fs::exists(s.data / "meeting_minutes.sqlite"));

    const json settings = s.settings();
    EXPECT_EQ(settings["remote.enabled"], true);
    EXPECT_EQ(settings["remote.enabled.defaulted_v2"], true);
    auto first_run = std::find(lines.begin(), lines.end(),
                               "首次运行本版本：远程服务开关已按新策略默认置为开启（一次性迁移，之后尊重用户修改）");
    auto restored = std::find(lines.begin(), lines.end(), "Restored remote.enabled = true (migrated=false)");
    ASSERT_NE(first_run, lines.end());
    // The two lines must be neighbours in the filtered list. The restore line says migrated=false
    // because it reports the marker as found, before this run wrote it.
    EXPECT_EQ(restored, first_run + 1);
    EXPECT_TRUE(shared::remote_enabled_flag().load());
    EXPECT_TRUE(dispatch::startup_settings_ready().is_ready());

    // The notification start-up fills its slot in the background.
    auto slot = s.app.state().try_get<dispatch::NotificationSlot>();
    s.wait_for_notifications();
    // The manager is set by another thread, so it is read under the slot's lock even though the
    // wait has just seen it.
    std::shared_lock lock(slot->lock);
    ASSERT_TRUE(slot->manager);
    EXPECT_TRUE(slot->manager->get_settings().consent_given);

    database::cleanup_database_on_exit(s.app.state().try_get<database::AppState>());
}

// The tray, the background jobs, the overlay and the floating ball wait until the shell says
// the main window has painted; everything the first page needs is in place before that.
TEST(Setup, WhatTheFirstPageDoesNotShowWaitsForItsPaint) {
    log::Capture capture;
    SetupRun s;
    std::function<void()> deferred;
    // Keeps the work instead of running it, which holds start-up at the moment before the first
    // paint until the test calls deferred().
    s.after_first_paint = [&](std::function<void()> work) { deferred = std::move(work); };
    s.run();
    ASSERT_FALSE(s.exit_code);
    ASSERT_TRUE(deferred);
    EXPECT_TRUE(s.app.state().try_get<database::AppState>());
    EXPECT_TRUE(capture.contains("Restored remote.enabled = true (migrated=false)"));
    EXPECT_FALSE(capture.contains("Initializing notification system..."));
    auto slot = s.app.state().try_get<dispatch::NotificationSlot>();
    {
        std::shared_lock lock(slot->lock);
        EXPECT_FALSE(slot->manager);
    }

    deferred();
    EXPECT_TRUE(capture.contains("Initializing notification system..."));
    s.wait_for_notifications();
    std::shared_lock lock(slot->lock);
    EXPECT_TRUE(slot->manager);
    lock.unlock();
    database::cleanup_database_on_exit(s.app.state().try_get<database::AppState>());
}

// The stored switch is respected only next to a marker that is exactly true. Without one the
// switch is forced on and the marker written, once. With the marker, a missing or non-boolean
// switch counts as on.
TEST(Setup, RemoteSwitchMigration) {
    struct Case { const char* stored; bool enabled; bool migrated; bool marker_after; bool warm_up_skipped_line; };
    // The last row has false with the marker "yes": a string is no marker, so the switch ends up
    // true and the file is rewritten. The first row has the same false with a true marker and
    // stays off.
    const Case cases[] = {
        {R"({"remote.enabled":false,"remote.enabled.defaulted_v2":true})", false, true, true, false},
        {R"({"remote.enabled.defaulted_v2":true})", true, true, true, false},
        {R"({"remote.enabled":"no","remote.enabled.defaulted_v2":true})", true, true, true, false},
        {R"({"remote.enabled":false})", true, false, true, false},
        {R"({"remote.enabled":false,"remote.enabled.defaulted_v2":"yes"})", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        test::TempDir dir;
        std::ofstream(dir / "settings.json") << c.stored;
        runtime::StoreRegistry stores(dir.path());
        log::Capture capture;
        // Starts from the opposite of the expected value, so the check passes only if the restore
        // really wrote the flag.
        shared::remote_enabled_flag() = !c.enabled;
        shared::restore_remote_switch(stores);
        EXPECT_EQ(shared::remote_enabled_flag().load(), c.enabled);
        EXPECT_TRUE(capture.contains(fmt::format("Restored remote.enabled = {} (migrated={})", c.enabled, c.migrated)));
        std::ifstream f(dir / "settings.json");
        const json after = json::parse(f);
        if (!c.migrated) {
            EXPECT_EQ(after["remote.enabled"], true);
            EXPECT_EQ(after["remote.enabled.defaulted_v2"], true);
        }
    }
    // A store that cannot be read: nothing changes, nothing is logged.
    test::TempDir dir;
    std::ofstream(dir / "settings.json") << "not json";
    runtime::StoreRegistry stores(dir.path());
    log::Capture capture;
    // Off is the telling start value: every fallback in the table above ends with on, so a flag
    // that is still off shows that the restore gave up early.
    shared::remote_enabled_flag() = false;
    shared::restore_remote_switch(stores);
    EXPECT_FALSE(shared::remote_enabled_flag().load());
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Setup, SwitchOffMeansNoWarmUp) {
    log::Capture capture;
    SetupRun s;
    // The marker has to be there, or the one-time migration would override the stored false and
    // turn the service on.
    s.write_settings(R"({"remote.enabled":false,"remote.enabled.defaulted_v2":true})");
    s.run();
    EXPECT_TRUE(capture.contains("Restored remote.enabled = false (migrated=true)"));
    EXPECT_FALSE(capture.contains("Streaming channel warm-up"));
    // Called directly as well, because the function checks the switch itself and does not rely on
    // its caller to do so.
    warm_remote_streaming_channel();
    EXPECT_TRUE(capture.contains("Remote service disabled — skip streaming channel warm-up"));
    database::cleanup_database_on_exit(s.app.state().try_get<database::AppState>());
}

TEST(PersistedSettings, AppliedWithTheirChecks) {
    struct Case {
        const char* name;
        PersistedSettings in;
        std::string engine, target, home;
        std::uint64_t pause;
    };
    using S = PersistedSettings;
    // An auto target depends on the home language: home en gives zh, home ja gives en. The value
    // de is accepted as a target but not as a home, which stays zh. The pause is read as decimal,
    // so 020 means 20 and not octal 16.
    const Case cases[] = {
        {"empty table keeps the defaults", S{}, "opus", "en", "zh", 10},
        {"auto target follows home en", S{.target_lang = "auto", .home_lang = "en"}, "opus", "zh", "en", 10},
        {"auto target with home ja", S{.target_lang = "auto", .home_lang = "ja"}, "opus", "en", "ja", 10},
        {"home de is not accepted", S{.target_lang = "de", .home_lang = "de"}, "opus", "de", "zh", 10},
        {"engine names are exact", S{.engine = "Opus"}, "opus", "en", "zh", 10},
        {"remote engine", S{.engine = "remote"}, "remote", "en", "zh", 10},
        {"plus sign", S{.flow_pause_secs = "+10"}, "opus", "en", "zh", 10},
        {"leading zero", S{.flow_pause_secs = "020"}, "opus", "en", "zh", 20},
        {"five", S{.flow_pause_secs = "5"}, "opus", "en", "zh", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_process_settings();
        apply_persisted_settings(c.in);
        EXPECT_EQ(translation::stored_translation_engine(), c.engine);
        EXPECT_EQ(translation::current_target_lang(), c.target);
        EXPECT_EQ(translation::current_home_lang(), c.home);
        EXPECT_EQ(transcription::FLOW_PAUSE_SECS.load(), c.pause);
    }
    // A well-formed number is not enough: 15 is refused, while 5, 10 and 20 are accepted in this
    // file. The last entry is too large for 64 bits and must be refused, not wrapped.
    for (const char* bad : {"15", "-5", " 10", "10.0", "", "+", "99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        reset_process_settings();
        // Set to 20, not the usual 10, so that falling back to the default would be noticed; a bad
        // value must leave the current one alone.
        transcription::FLOW_PAUSE_SECS = 20;
        apply_persisted_settings(S{.flow_pause_secs = bad});
        EXPECT_EQ(transcription::FLOW_PAUSE_SECS.load(), 20u);
    }

    reset_process_settings();
    apply_persisted_settings(S{.summary_api_config = R"({"protocol":"openai","endpoint":"http://x","apiKey":"k","model":"m"})"});
    ASSERT_TRUE(summary::current_summary_api_config());
    EXPECT_EQ(summary::current_summary_api_config()->model, "m");
    // An incomplete configuration clears the one applied just before it, so the old endpoint and
    // key do not stay in use.
    apply_persisted_settings(S{.summary_api_config = R"({"protocol":"openai"})"});
    EXPECT_FALSE(summary::current_summary_api_config());
}

TEST(PersistedSettings, ReadFromTheSettingsTable) {
    log::Capture capture;
    SetupRun s;
    s.run();
    auto state = s.app.state().try_get<database::AppState>();
    ASSERT_TRUE(state);
    // The rows are written after start-up has already applied the table, so they take effect only
    // through the explicit read and apply below.
    ASSERT_TRUE(database::SettingRepository::set(state->db.pool(), "translation.home_lang", "en"));
    ASSERT_TRUE(database::SettingRepository::set(state->db.pool(), "translation.target_lang", "auto"));
    ASSERT_TRUE(database::SettingRepository::set(state->db.pool(), "transcript.flow_pause_secs", "010"));
    const auto read = read_persisted_settings(state->db.pool());
    EXPECT_EQ(read.home_lang, "en");
    // A key without a row comes back as an empty optional, which apply_persisted_settings takes as
    // a reason to keep the current value.
    EXPECT_FALSE(read.engine);
    apply_persisted_settings(read);
    // The stored auto is resolved when applied: with home en the target becomes zh. The pause 010
    // likewise becomes 10, not octal 8.
    EXPECT_EQ(translation::current_target_lang(), "zh");
    EXPECT_EQ(transcription::FLOW_PAUSE_SECS.load(), 10u);
    database::cleanup_database_on_exit(state);
}

TEST(Setup, BlockedDataFolderStopsStartup) {
    ScopedLocale chinese("zh_CN.UTF-8");
    log::Capture capture;
    SetupRun s;
    fs::create_directories(s.data.parent_path());
    // The temporary stream closes at the end of the statement, so the file is in place before
    // start-up tries to use the same path as a folder.
    std::ofstream(s.data) << "a regular file where the data folder belongs";
    s.run();
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_EQ(s.caption, "Quorumlane 启动失败");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this paragraph. The size check that follows demands some detail after it.
    EXPECT_EQ(s.text.rfind("数据库初始化失败，应用无法启动。\n\n", 0), 0u) << s.text;
    EXPECT_GT(s.text.size(), std::string("数据库初始化失败，应用无法启动。\n\n").size());
    EXPECT_FALSE(capture.contains("Application cleanup complete"));
    EXPECT_FALSE(s.app.state().try_get<database::AppState>());
}

// The fatal dialog speaks the language a page would start with: the locale's.
TEST(Setup, TheFatalDialogSpeaksTheLocalesLanguage) {
    struct Case {
        const char* locale;
        const char* language;
    };
    // Taiwan and Hong Kong map to zh-Hant while zh_CN gives zh. The codeset may be missing and a
    // modifier such as @euro does no harm. An empty, C or unsupported locale such as German falls
    // back to en.
    const Case cases[] = {
        {"zh_CN.UTF-8", "zh"}, {"zh_TW.UTF-8", "zh-Hant"}, {"zh_HK", "zh-Hant"}, {"ja_JP.UTF-8", "ja"},
        {"ko_KR.UTF-8", "ko"}, {"en_GB.UTF-8", "en"},      {"C.UTF-8", "en"},    {"", "en"},
        {"de_DE@euro", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(language_of_locale(c.locale), c.language);
    }
    ScopedLocale japanese("ja_JP.UTF-8");
    SetupRun s;
    fs::create_directories(s.data.parent_path());
    std::ofstream(s.data) << "a regular file where the data folder belongs";
    s.run();
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_EQ(s.caption, "Quorumlane を起動できません");
    EXPECT_EQ(s.text.rfind("データベースを初期化できないため、アプリを起動できません。\n\n", 0), 0u) << s.text;
}

// A database initialisation started before the step is the step's own: its outcome counts
// (the error ends start-up as before), and the database is opened once.
TEST(Setup, DatabaseStartedBeforeTheStepIsWaitedFor) {
    ScopedLocale chinese("zh_CN.UTF-8");
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked data folder" : "fresh data folder");
        log::Capture capture;
        SetupRun s;
        if (blocked) {
            fs::create_directories(s.data.parent_path());
            std::ofstream(s.data) << "a regular file where the data folder belongs";
        }
        // Must be set before run(), which starts the database ahead of set-up only if it finds
        // this flag on.
        s.database_started_before = true;
        s.run();
        EXPECT_EQ(s.exit_code, blocked ? std::optional<int>(1) : std::nullopt);
        // In the good round the dialog hook is never called and the text stays empty, so the
        // search gives npos.
        EXPECT_EQ(s.text.rfind("数据库初始化失败，应用无法启动。\n\n", 0), blocked ? 0u : std::string::npos) << s.text;
        const auto state = s.app.state().try_get<database::AppState>();
        EXPECT_EQ(state != nullptr, !blocked);
        std::size_t opened = 0;
        // Each comparison adds 0 or 1, so the sum counts the opening messages: one for a fresh
        // folder, none when the folder is blocked and the failure comes before the opening.
        for (const auto& l : capture.lines()) opened += l.message.rfind("Opening SQLite database at ", 0) == 0;
        EXPECT_EQ(opened, blocked ? 0u : 1u);
        EXPECT_EQ(capture.contains("Restored remote.enabled = true (migrated=false)"), !blocked);
        database::cleanup_database_on_exit(state);
    }
}

TEST(Setup, SubtitleListenersFedByNativeEmits) {
    SetupRun s;
    s.run();
    // The buffer is shared by the whole process, so it is emptied before the events and again at
    // the end to keep lines from crossing between tests.
    subtitle::subtitle_buffer().clear();
    // Sequence 3 is sent before 1, and the snapshot still lists 1 first: order follows the id, not
    // arrival. A missing is_partial is read as false.
    s.app.events().emit("transcript-update", json::parse(R"({"text":"b","sequence_id":3})"));
    s.app.events().emit("transcript-update", json::parse(R"({"text":"a","sequence_id":1,"is_partial":true})"));
    s.app.events().emit("translate-update", json::parse(R"({"sequence_id":3,"translated_text":"B","is_partial":false})"));
    s.app.events().emit("translate-update", json::parse(R"({"sequence_id":1,"translated_text":"A","is_partial":true})"));
    // There is no wait after the last emit, so the listeners must have run by the time emit
    // returns. The partial translation A is left out, while the final B is attached to its line.
    EXPECT_EQ(subtitle::to_json(subtitle::subtitle_buffer().snapshot()).dump(),
              R"([{"sequence_id":1,"text":"a","is_partial":true},)"
              R"({"sequence_id":3,"text":"b","is_partial":false,"translation":"B"}])");
    subtitle::subtitle_buffer().clear();
    database::cleanup_database_on_exit(s.app.state().try_get<database::AppState>());
}

}  // namespace
}  // namespace ql::app
