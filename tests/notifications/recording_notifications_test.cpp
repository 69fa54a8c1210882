// The recording toasts: through a manager in the slot, through one created on the spot, and
// directly when there is none.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "app/run.h"
#include "common/log.h"
#include "notifications/manager.h"
#include "notifications/recording_notifications.h"
#include "shared/interface_language.h"
#include "support/notification_server.h"
#include "support/temp_home.h"

namespace ql::notifications {
namespace {

namespace fs = std::filesystem;

// Follows the recording toasts from the call to the server and tells the roads apart by the body,
// the log and the slot. A start with an empty slot creates a manager and keeps it, and falls back
// to a direct toast if that fails; a stop, pause or resume with an empty slot goes by the switch
// in the file. With a manager in the slot, its switches and filter decide. The settings file
// therefore has to be written before a manager is created or a toast is asked for.
class RecordingToasts : public ::testing::Test {
protected:
    void SetUp() override {
        server_.reset();
        // An ofstream does not create folders, and write_settings() does not check the stream, so
        // without this the settings would silently not be written.
        fs::create_directories(file().parent_path());
    }

    fs::path file() const { return home_.config_home() / "quorumlane" / "notifications.json"; }
    void write_settings(const std::function<void(NotificationSettings&)>& change) {
        // Begins with the defaults: consent and permission off, started and stopped switched off,
        // paused and resumed on. A test states just what differs.
        NotificationSettings s;
        change(s);
        std::ofstream(file(), std::ios::binary) << to_file_text(s);
    }

    test::NotificationServer& server_ = test::NotificationServer::instance();
    test::TempHome home_;
    dispatch::AppHandle app_;
    // The slot exists but holds no manager until a test or a start toast puts one in.
    std::shared_ptr<dispatch::NotificationSlot> slot_ = std::make_shared<dispatch::NotificationSlot>();
};

TEST(RecordingStartedNotification, Body) {
    // A missing name and an empty one are different cases: nullopt gives the general reminder,
    // while "" still gives the meeting text with nothing after the colon. Names are not trimmed,
    // so " padded " leaves two spaces after the colon.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "Recording has started. Please inform others in the meeting that you are recording."},
        {"Weekly sync", "Recording started for meeting: Weekly sync"},
        {"", "Recording started for meeting: "},
        {" padded ", "Recording started for meeting:  padded "},
    };
    for (const auto& [meeting, body] : cases) {
        SCOPED_TRACE(body);
        const auto n = recording_started_notification(meeting);
        EXPECT_EQ(n.body, body);
        EXPECT_EQ(n.title, "Quorumlane");
        EXPECT_EQ(n.priority, NotificationPriority::High);
        EXPECT_EQ(n.timeout, (NotificationTimeout{.kind = NotificationTimeout::Kind::Seconds, .seconds = 5}));
    }
}

TEST_F(RecordingToasts, StartCreatesTheManagerAndKeepsItInTheSlot) {
    // The manager created below reads this file. Without all three flags it would hold the toast
    // back, since the started switch is off by default.
    write_settings([](auto& s) {
        s.consent_given = s.system_permission_granted = true;
        s.notification_preferences.show_recording_started = true;
    });
    ASSERT_TRUE(show_recording_started_notification(app_, slot_, "Weekly sync").has_value());
    // Fatal on purpose, because the rest of the test goes through this pointer.
    ASSERT_TRUE(slot_->manager);
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].body, "Recording started for meeting: Weekly sync");

    // With the manager there, its switch and filter decide.
    ASSERT_TRUE(slot_->manager->set_manual_dnd(true).has_value());
    ASSERT_TRUE(show_recording_started_notification(app_, slot_, std::nullopt).has_value());
    // The count stays at 1: the call succeeded but added nothing on the server.
    EXPECT_EQ(server_.calls().size(), 1u) << "High priority stays back during do-not-disturb";
    // Do-not-disturb is still on here, so the server's count could not show which rule applied.
    // The last log line does: it names the switch.
    auto off = slot_->manager->get_settings();
    off.notification_preferences.show_recording_started = false;
    ASSERT_TRUE(slot_->manager->update_settings(off).has_value());
    log::Capture logs;
    ASSERT_TRUE(show_recording_started_notification(app_, slot_, std::nullopt).has_value());
    // Calling back() on an empty list is undefined, so the check has to be fatal.
    ASSERT_FALSE(logs.messages().empty());
    EXPECT_EQ(logs.messages().back(), "🚫 Recording started notification is disabled, skipping");
}

TEST_F(RecordingToasts, StartWithoutAManagerFallsBackToADirectToast) {
    // The file reads, but no write succeeds, so the new manager cannot record the permission.
    write_settings([](auto& s) { s.notification_preferences.show_recording_started = true; });
    auto previous = set_settings_file_writer(
        [](const fs::path&, std::string_view) -> Result<void> { return Error{ErrorKind::Io, "read-only"}; });
    log::Capture logs;
    auto r = show_recording_started_notification(app_, slot_, std::nullopt);
    set_settings_file_writer(std::move(previous));
    // The failure to set up a manager is logged but not returned; the caller sees success because
    // the direct toast was shown.
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(logs.contains("Failed to initialize notification manager: read-only"));
    EXPECT_FALSE(slot_->manager);
    ASSERT_EQ(server_.calls().size(), 1u) << "consent is not asked for on this road";
    EXPECT_EQ(server_.calls()[0].summary, "Quorumlane");
    EXPECT_EQ(server_.calls()[0].body,
              "Recording has started. Please inform others in the meeting that you are recording.");
}

TEST_F(RecordingToasts, StopWithoutAManagerUsesTheDirectToast) {
    // As above, no consent is written. The direct road looks at the stopped switch alone.
    write_settings([](auto& s) { s.notification_preferences.show_recording_stopped = true; });
    ASSERT_TRUE(show_recording_stopped_notification(app_, slot_).has_value());
    EXPECT_FALSE(slot_->manager) << "the stop never creates a manager";
    ASSERT_EQ(server_.calls().size(), 1u);
    // The direct toast has a shorter text than the manager's "Recording has been stopped and
    // saved", so the body reveals which road was taken.
    EXPECT_EQ(server_.calls()[0].body, "Recording has stopped");

    // A server error on the direct road reaches the caller with the same prefix that the manager
    // uses.
    server_.fail_notify_with("no display");
    auto failed = show_recording_stopped_notification(app_, slot_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind("Failed to show notification: ", 0), 0u) << failed.error().message;
}

TEST_F(RecordingToasts, StopWithAManagerGoesThroughItsFilter) {
    write_settings([](auto& s) {
        s.consent_given = s.system_permission_granted = true;
        s.notification_preferences.show_recording_stopped = true;
    });
    // Created by hand, since a stop does not fill an empty slot. It must come after
    // write_settings(), because the manager takes its settings from the file at this point.
    auto manager = initialize_notification_manager(app_);
    ASSERT_TRUE(manager.has_value());
    slot_->manager = *manager;
    ASSERT_TRUE(show_recording_stopped_notification(app_, slot_).has_value());
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].body, "Recording has been stopped and saved");
}

TEST_F(RecordingToasts, NoSettingsFileShowsNothing) {
    log::Capture logs;
    // Without a file the defaults apply, and there the stopped switch is off. Holding the toast
    // back is a success, not an error.
    ASSERT_TRUE(show_recording_stopped_notification(app_, slot_).has_value());
    EXPECT_TRUE(logs.contains("Recording stopped notification is disabled in settings, skipping fallback"));
    // Asking for the settings must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(server_.calls().empty());
}

// The bodies a user reads, in each interface language: the started and stopped toasts through a
// manager's filter, the paused and resumed ones also without a manager (the file's switches,
// on by default), and the test toast.
TEST_F(RecordingToasts, BodiesSpeakTheInterfaceLanguage) {
    // The bodies are listed in the order of the calls below: started, stopped, paused, resumed,
    // test.
    struct Case { const char* lang; std::vector<std::string> bodies; };
    const Case cases[] = {
        {"en", {"Recording started for meeting: Weekly", "Recording has been stopped and saved", "Recording paused",
                "Recording resumed", "This is a test notification to verify the system is working correctly"}},
        {"zh", {"已开始录制会议：Weekly", "录音已停止并保存", "录音已暂停", "录音已继续",
                "这是一条测试通知，用于确认通知功能正常"}},
        {"zh-Hant", {"已開始錄製會議：Weekly", "錄音已停止並儲存", "錄音已暫停", "錄音已繼續",
                     "這是一則測試通知，用於確認通知功能正常"}},
        {"ja", {"会議の録音を開始しました：Weekly", "録音を停止して保存しました", "録音を一時停止しました",
                "録音を再開しました", "通知機能が正しく動作しているか確認するためのテスト通知です"}},
        {"ko", {"회의 녹음을 시작했습니다: Weekly", "녹음이 중지되고 저장되었습니다", "녹음이 일시 중지되었습니다",
                "녹음이 다시 시작되었습니다", "알림 기능이 제대로 작동하는지 확인하는 테스트 알림입니다"}},
    };
    write_settings([](auto& s) {
        s.consent_given = s.system_permission_granted = true;
        s.notification_preferences.show_recording_started = s.notification_preferences.show_recording_stopped = true;
    });
    // One manager serves the five languages, so the texts must be chosen when a toast is shown and
    // not when the manager is created.
    auto manager = initialize_notification_manager(app_);
    ASSERT_TRUE(manager.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        server_.reset();
        ASSERT_TRUE(shared::set_interface_language(c.lang));
        // Put back for each language because the loop empties the slot halfway. The local manager
        // variable keeps the object alive meanwhile.
        slot_->manager = *manager;
        ASSERT_TRUE(show_recording_started_notification(app_, slot_, "Weekly").has_value());
        ASSERT_TRUE(show_recording_stopped_notification(app_, slot_).has_value());
        // From here the slot is empty, so the paused and resumed toasts are decided by the file.
        slot_->manager.reset();
        // The last argument selects the toast: true for paused, false for resumed.
        ASSERT_TRUE(show_recording_paused_notification(app_, slot_, true).has_value());
        ASSERT_TRUE(show_recording_paused_notification(app_, slot_, false).has_value());
        ASSERT_TRUE((*manager)->show_test_notification().has_value());
        std::vector<std::string> bodies;
        for (const auto& call : server_.calls()) bodies.push_back(call.body);
        EXPECT_EQ(bodies, c.bodies);
    }
    // The language is set outside the fixture and outlives it, so English is restored for tests
    // that compare English bodies.
    shared::set_interface_language("en");
}

// On by default; through a manager its filter decides, without one the file's switch alone.
TEST_F(RecordingToasts, PausedAndResumedFollowTheirSwitches) {
    write_settings([](auto& s) {
        s.consent_given = s.system_permission_granted = true;
        s.notification_preferences.show_recording_resumed = false;
    });
    auto manager = initialize_notification_manager(app_);
    ASSERT_TRUE(manager.has_value());
    slot_->manager = *manager;
    ASSERT_TRUE(show_recording_paused_notification(app_, slot_, true).has_value());
    ASSERT_TRUE(show_recording_paused_notification(app_, slot_, false).has_value());
    // Two calls, one toast: the pause passes and the resume is held back by its switch, though
    // both return success.
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].body, "Recording paused");
    // The new consent value is saved to the file too, so the file that the managerless part reads
    // no longer has consent.
    ASSERT_TRUE((*manager)->set_consent(false).has_value());
    ASSERT_TRUE(show_recording_paused_notification(app_, slot_, true).has_value());
    EXPECT_EQ(server_.calls().size(), 1u) << "the filter holds it back without consent";

    slot_->manager.reset();
    // Without a manager the missing consent does not count. The file has resumed off and paused
    // on, so of these two calls one arrives and the count goes from 1 to 2.
    ASSERT_TRUE(show_recording_paused_notification(app_, slot_, false).has_value());
    ASSERT_TRUE(show_recording_paused_notification(app_, slot_, true).has_value());
    ASSERT_EQ(server_.calls().size(), 2u);
    EXPECT_EQ(server_.calls()[1].body, "Recording paused");
}

}  // namespace
}  // namespace ql::notifications
