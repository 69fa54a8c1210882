// The manager's filter and its toasts, on a private session bus with a notification server
// of our own.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "notifications/manager.h"
#include "support/notification_server.h"
#include "support/temp_home.h"

namespace ql::notifications {
namespace {

using K = NotificationType::Kind;

// Drives a manager through its public calls and judges the result by what the recording server
// received, by the log, and by the settings held in memory and in the file. The fixture creates a
// manager over a temporary home for a test, and offer() builds the notification that goes in.
// Where the filter matters, settings() first opens or closes it, because a fresh manager has
// neither consent nor permission. Tests of failing writes swap the settings file writer, which is
// shared state, and put the old one back before they check the outcome.
Notification offer(K kind, NotificationPriority priority, std::string title = "T") {
    auto n = Notification::create("body", NotificationType{.kind = kind});
    n.title = std::move(title);
    n.priority = priority;
    return n;
}

class NotificationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server object is shared by the tests, so calls recorded earlier would otherwise be
        // counted in this one.
        server_.reset();
        auto m = NotificationManager::create(app_);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use manager_
        // without checking it.
        ASSERT_TRUE(m.has_value()) << m.error().message;
        manager_ = *m;
    }

    // Replaces the in-memory record (and the file) as the settings page would.
    void settings(const std::function<void(NotificationSettings&)>& change) {
        // This is a copy; the change takes effect when update_settings() hands the whole record
        // back.
        auto s = manager_->get_settings();
        change(s);
        ASSERT_TRUE(manager_->update_settings(s).has_value());
    }

    test::NotificationServer& server_ = test::NotificationServer::instance();
    // Declared before manager_, so the temporary home is set up before a manager looks for its
    // file and is torn down after the fixture has let go of the manager.
    test::TempHome home_;
    dispatch::AppHandle app_;
    std::shared_ptr<NotificationManager> manager_;
};

TEST_F(NotificationManagerTest, FilterTable) {
    using P = NotificationPriority;
    struct Case {
        const char* name;
        std::function<void(NotificationSettings&)> change;
        K kind;
        P priority;
        bool shown;
    };
    // Both flags are false in a default record, and either one missing is enough to hold a
    // notification back. Rows that test another rule open both first.
    const auto allowed = [](NotificationSettings& s) { s.consent_given = s.system_permission_granted = true; };
    // The manual mode rows differ in priority alone: High is held back, Critical passes. Critical
    // does not override a kind's own switch, as the system errors row shows, and the Test kind has
    // no switch but still needs consent and permission.
    const Case cases[] = {
        {"manual DND holds High back", [&](auto& s) { allowed(s), s.manual_dnd_mode = true; }, K::TranscriptionComplete,
         P::High, false},
        {"manual DND lets Critical through", [&](auto& s) { allowed(s), s.manual_dnd_mode = true; },
         K::TranscriptionComplete, P::Critical, true},
        {"respecting the system DND holds nothing back", [&](auto& s) { allowed(s), s.respect_do_not_disturb = true; },
         K::TranscriptionComplete, P::Low, true},
        {"no permission in memory skips Test", [](auto& s) { s.consent_given = true; }, K::Test, P::Critical, false},
        {"no consent skips", [](auto& s) { s.system_permission_granted = true; }, K::Test, P::Normal, false},
        {"Test passes with every switch off",
         [&](auto& s) {
             allowed(s);
             // Seven switches set to false, then an empty list of reminder minutes.
             s.notification_preferences = {false, false, false, false, false, false, false, {}};
         },
         K::Test, P::Normal, true},
        {"system errors switched off", [&](auto& s) { allowed(s), s.notification_preferences.show_system_errors = false; },
         K::SystemError, P::Critical, false},
        {"recording started is off by default", allowed, K::RecordingStarted, P::High, false},
        {"recording started switched on",
         [&](auto& s) { allowed(s), s.notification_preferences.show_recording_started = true; }, K::RecordingStarted,
         P::High, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reset();
        settings([&](NotificationSettings& s) {
            // Start from the defaults, or the switches set by one row would leak into the next.
            s = NotificationSettings{};
            c.change(s);
        });
        log::Capture logs;
        // A skipped notification is still a success for the caller, so the log line and the
        // server's call count have to tell the two outcomes apart.
        ASSERT_TRUE(manager_->show_notification(offer(c.kind, c.priority, c.name)).has_value());
        // The skip message ends with the title. Using the row's name as title ties the log line to
        // this row.
        EXPECT_EQ(logs.contains(std::string("Skipping notification due to settings: ") + c.name), !c.shown);
        ASSERT_EQ(server_.calls().size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(server_.calls()[0].summary, c.name);
        }
    }
}

TEST_F(NotificationManagerTest, TestNotificationIgnoresTheFilter) {
    // Straight after a first start the permission is in the file only, not in memory.
    ASSERT_TRUE(manager_->initialize().has_value());
    // With consent given, the permission is the one condition still missing in memory, so the skip
    // below can be put down to it.
    ASSERT_TRUE(manager_->set_consent(true).has_value());
    EXPECT_FALSE(manager_->get_settings().system_permission_granted);
    ASSERT_TRUE(manager_->show_notification(offer(K::Test, NotificationPriority::Normal)).has_value());
    EXPECT_TRUE(server_.calls().empty());

    // The same manager in the same state now reaches the server, so this call does not pass
    // through the filter that has just held back a Test notification.
    ASSERT_TRUE(manager_->show_test_notification().has_value());
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].summary, "Quorumlane");
    EXPECT_EQ(server_.calls()[0].body, TEST_NOTIFICATION_BODY);
}

TEST_F(NotificationManagerTest, ToastCarriesOnlyTitleAndBody) {
    settings([](auto& s) { s.consent_given = s.system_permission_granted = true; });
    // The fields set from here on differ from what create() fills in, so one that was passed on to
    // the server would show up in the recorded call.
    auto n = offer(K::Test, NotificationPriority::Critical, "Title");
    n.icon = "dialog-warning";
    n.sound = false;
    n.timeout = NotificationTimeout{.kind = NotificationTimeout::Kind::Seconds, .seconds = 9};
    n.actions = {{"open", "Open", NotificationActionType::Button}};
    ASSERT_TRUE(manager_->show_notification(n).has_value());
    ASSERT_EQ(server_.calls().size(), 1u);
    const auto call = server_.calls()[0];
    EXPECT_EQ(call.app_name, "Quorumlane");
    EXPECT_EQ(call.summary, "Title");
    EXPECT_EQ(call.body, "body");
    EXPECT_EQ(call.app_icon, "");
    EXPECT_TRUE(call.actions.empty());
    // In the desktop notification protocol -1 leaves the expiry to the server; the 9 seconds asked
    // for above are not sent.
    EXPECT_EQ(call.expire_timeout, -1);
    // Other hints may be present, for instance ones a client library adds; just these three would
    // carry over priority or sound.
    for (const auto& key : call.hint_keys) EXPECT_TRUE(key != "urgency" && key != "sound-name" && key != "suppress-sound") << key;
}

TEST_F(NotificationManagerTest, BodyIsEscapedOnlyForAMarkupServer) {
    settings([](auto& s) { s.consent_given = s.system_permission_granted = true; });
    auto n = offer(K::Test, NotificationPriority::Normal);
    n.body = "R&D <Q3>";
    server_.set_capabilities({"body", "body-markup"});
    ASSERT_TRUE(manager_->show_notification(n).has_value());
    // The capabilities change between two calls on the same manager, so an answer remembered from
    // the first call would make the second body come out escaped.
    server_.set_capabilities({"body"});
    ASSERT_TRUE(manager_->show_notification(n).has_value());
    ASSERT_EQ(server_.calls().size(), 2u);
    // Traced: "&" becomes "&amp;", "<" becomes "&lt;" and ">" becomes "&gt;". Without body-markup
    // the same text must arrive untouched, or the user would read the entities.
    EXPECT_EQ(server_.calls()[0].body, "R&amp;D &lt;Q3&gt;");
    EXPECT_EQ(server_.calls()[1].body, "R&D <Q3>");
}

TEST_F(NotificationManagerTest, ServerErrorIsPrefixed) {
    server_.fail_notify_with("no screen");
    log::Capture logs;
    // The test notification needs no consent or permission, so it reaches the failing server from
    // a fresh manager.
    auto r = manager_->show_test_notification();
    ASSERT_FALSE(r);
    // rfind with start position 0 can match at the beginning alone, so this checks for a prefix.
    // The server's own text must still follow it.
    EXPECT_EQ(r.error().message.rfind("Failed to show notification: ", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find("no screen"), std::string::npos) << r.error().message;
}

TEST_F(NotificationManagerTest, InitializeRecordsThePermissionOnceAndOnlyInTheFile) {
    log::Capture logs;
    ASSERT_TRUE(manager_->initialize().has_value());
    EXPECT_TRUE(logs.contains("First launch detected, notification consent will be requested by UI"));
    EXPECT_TRUE(logs.contains("Notification system initialized successfully"));
    EXPECT_TRUE(manager_->is_initialized());
    EXPECT_FALSE(manager_->get_settings().system_permission_granted);
    // Read through the manager's own store, since get_settings() shows the memory copy, which
    // initialize() leaves without the permission.
    auto file = load_notification_settings(manager_->store());
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->system_permission_granted);

    logs.clear();
    ASSERT_TRUE(manager_->initialize().has_value());
    // A repeated call succeeds without doing the work again; a second pass would have logged the
    // success line.
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(NotificationManagerTest, FailedInitializeShowsNothingAndRunsAgainNextTime) {
    // The writer applies to the settings code as a whole, not to this manager. It goes back before
    // the first ASSERT, because a failed ASSERT leaves the test at once and would leave the
    // failing writer in place.
    auto previous = set_settings_file_writer(
        [](const std::filesystem::path&, std::string_view) -> Result<void> { return Error{ErrorKind::Io, "read-only"}; });
    // The manager is not initialized yet, so this call initializes it first, and the error
    // returned is the one from recording the permission in the file.
    auto r = manager_->show_notification(offer(K::Test, NotificationPriority::Critical));
    set_settings_file_writer(std::move(previous));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "read-only");
    EXPECT_FALSE(manager_->is_initialized());
    // Success here means that initialization was tried again and worked. Consent is still missing,
    // so it does not mean that a toast was shown.
    ASSERT_TRUE(manager_->show_notification(offer(K::Test, NotificationPriority::Critical)).has_value());
    EXPECT_TRUE(manager_->is_initialized());
}

TEST_F(NotificationManagerTest, ChangesReachMemoryOnlyAfterTheFile) {
    EXPECT_EQ(nlohmann::ordered_json(manager_->get_stats()).dump(),
              R"({"consent_given":false,"system_permission_granted":false,"manual_dnd_active":false,)"
              R"("system_dnd_active":false,"recording_notifications_enabled":false,"meeting_reminders_enabled":true})");
    auto previous = set_settings_file_writer(
        [](const std::filesystem::path&, std::string_view) -> Result<void> { return Error{ErrorKind::Io, "read-only"}; });
    // The three setters report the failed write, and the comparison with the defaults below proves
    // that none of them had changed the memory first.
    EXPECT_FALSE(manager_->set_consent(true));
    EXPECT_FALSE(manager_->set_manual_dnd(true));
    EXPECT_FALSE(manager_->request_permission());
    set_settings_file_writer(std::move(previous));
    EXPECT_EQ(manager_->get_settings(), NotificationSettings{});

    ASSERT_TRUE(manager_->set_manual_dnd(true).has_value());
    // Unlike initialize(), this brings the permission into memory as well, as the stats below
    // show.
    auto granted = manager_->request_permission();
    ASSERT_TRUE(granted.has_value());
    EXPECT_TRUE(*granted);
    EXPECT_TRUE(manager_->is_dnd_active());
    const auto stats = manager_->get_stats();
    EXPECT_TRUE(stats.manual_dnd_active && stats.system_permission_granted);
    // The manual mode makes is_dnd_active() true but is not reported as the system's own.
    EXPECT_FALSE(stats.system_dnd_active);
}

}  // namespace
}  // namespace ql::notifications
