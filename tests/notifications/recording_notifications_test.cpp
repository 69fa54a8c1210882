// The recording toasts: through a manager in the slot, through one created on the spot, and
// directly when there is none.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "app/run.h"
#include "common/log.h"
#include "notifications/manager.h"
#include "notifications/recording_notifications.h"
#include "support/notification_server.h"
#include "support/temp_home.h"

namespace ql::notifications {
namespace {

namespace fs = std::filesystem;

class RecordingToasts : public ::testing::Test {
protected:
    void SetUp() override {
        server_.reset();
        fs::create_directories(file().parent_path());
    }

    fs::path file() const { return home_.config_home() / "quorumlane" / "notifications.json"; }
    void write_settings(const std::function<void(NotificationSettings&)>& change) {
        NotificationSettings s;
        change(s);
        std::ofstream(file(), std::ios::binary) << to_file_text(s);
    }

    test::NotificationServer& server_ = test::NotificationServer::instance();
    test::TempHome home_;
    dispatch::AppHandle app_;
    std::shared_ptr<dispatch::NotificationSlot> slot_ = std::make_shared<dispatch::NotificationSlot>();
};

TEST(RecordingStartedNotification, Body) {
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
    write_settings([](auto& s) {
        s.consent_given = s.system_permission_granted = true;
        s.notification_preferences.show_recording_started = true;
    });
    ASSERT_TRUE(show_recording_started_notification(app_, slot_, "Weekly sync").has_value());
    ASSERT_TRUE(slot_->manager);
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].body, "Recording started for meeting: Weekly sync");

    // With the manager there, its switch and filter decide.
    ASSERT_TRUE(slot_->manager->set_manual_dnd(true).has_value());
    ASSERT_TRUE(show_recording_started_notification(app_, slot_, std::nullopt).has_value());
    EXPECT_EQ(server_.calls().size(), 1u) << "High priority stays back during do-not-disturb";
    auto off = slot_->manager->get_settings();
    off.notification_preferences.show_recording_started = false;
    ASSERT_TRUE(slot_->manager->update_settings(off).has_value());
    log::Capture logs;
    ASSERT_TRUE(show_recording_started_notification(app_, slot_, std::nullopt).has_value());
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
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(logs.contains("Failed to initialize notification manager: read-only"));
    EXPECT_FALSE(slot_->manager);
    ASSERT_EQ(server_.calls().size(), 1u) << "consent is not asked for on this road";
    EXPECT_EQ(server_.calls()[0].summary, "Quorumlane");
    EXPECT_EQ(server_.calls()[0].body,
              "Recording has started. Please inform others in the meeting that you are recording.");
}

TEST_F(RecordingToasts, StopWithoutAManagerUsesTheDirectToast) {
    write_settings([](auto& s) { s.notification_preferences.show_recording_stopped = true; });
    ASSERT_TRUE(show_recording_stopped_notification(app_, slot_).has_value());
    EXPECT_FALSE(slot_->manager) << "the stop never creates a manager";
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].body, "Recording has stopped");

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
    auto manager = initialize_notification_manager(app_);
    ASSERT_TRUE(manager.has_value());
    slot_->manager = *manager;
    ASSERT_TRUE(show_recording_stopped_notification(app_, slot_).has_value());
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].body, "Recording has been stopped and saved");
}

TEST_F(RecordingToasts, NoSettingsFileShowsNothing) {
    log::Capture logs;
    ASSERT_TRUE(show_recording_stopped_notification(app_, slot_).has_value());
    EXPECT_TRUE(logs.contains("Recording stopped notification is disabled in settings, skipping fallback"));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(server_.calls().empty());
}

}  // namespace
}  // namespace ql::notifications
