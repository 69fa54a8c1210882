// The notification commands through the real dispatcher.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "dispatch/injected_types.h"
#include "app/register_all.h"
#include "call_helper.h"
#include "common/log.h"
#include "notifications/manager.h"
#include "support/notification_server.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::notifications {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls each command by name with JSON arguments, through a dispatcher built over the full
// registry, and then looks at the effects in three places: the manager slot, the settings file in
// a temporary home, and the calls the notification server recorded. `registry_` and `app_` are
// declared before `dispatcher_`, so they are still alive when it is destroyed.
class NotificationCommands : public ::testing::Test {
protected:
    // The server is one instance shared by all tests, so it is reset first and each test counts
    // calls from zero. The slot and the commands are in place before the dispatcher is built over
    // them.
    void SetUp() override {
        server_.reset();
        app_.state().manage(slot_);
        app::register_all_commands(registry_);
        dispatcher_.emplace(registry_, app_);
    }

    // In the outcome, `ok` holds the answer as JSON text: a command without a result gives "null"
    // and a boolean gives "true" or "false". A failure fills `error` instead.
    test::CallOutcome call(const std::string& name, json args = json::object()) {
        return test::call(*dispatcher_, name, std::move(args));
    }
    fs::path file() const { return home_.config_home() / "quorumlane" / "notifications.json"; }

    test::NotificationServer& server_ = test::NotificationServer::instance();
    test::TempHome home_;
    dispatch::AppHandle app_;
    // The test keeps its own pointer to the slot given to the app state, so it can see a manager
    // that a command puts there.
    std::shared_ptr<dispatch::NotificationSlot> slot_ = std::make_shared<dispatch::NotificationSlot>();
    dispatch::Registry registry_;
    std::optional<dispatch::Dispatcher> dispatcher_;
};

TEST_F(NotificationCommands, EmptySlot) {
    // Every entry has the arguments its command needs, so the error comes from the empty slot and
    // not from argument parsing.
    const std::pair<const char*, json> needs_manager[] = {
        {"get_notification_stats", json::object()},
        {"clear_notifications", json::object()},
        {"set_notification_consent", {{"consent", true}}},
        {"set_manual_dnd", {{"enabled", true}}},
        {"get_system_dnd_status", json::object()},
        {"is_dnd_active", json::object()},
        {"show_test_notification", json::object()},
        {"request_notification_permission", json::object()},
        {"get_notification_settings", json::object()},
    };
    for (const auto& [name, args] : needs_manager) {
        SCOPED_TRACE(name);
        auto out = call(name, args);
        ASSERT_TRUE(out.error.has_value()) << out.ok.value_or("");
        EXPECT_EQ(*out.error, "Notification manager not initialized");
    }
    // The readiness query is the exception: with no manager it answers false instead of failing.
    EXPECT_EQ(call("is_notification_system_ready").ok, "false");
    // The failed calls had no side effects: nothing was shown, and no manager was created along
    // the way.
    EXPECT_TRUE(server_.calls().empty());
    EXPECT_FALSE(slot_->manager);
}

TEST_F(NotificationCommands, AutoConsentTestFillsTheSlotAndShowsTheTestToast) {
    // This one command creates the manager, records consent and permission, saves the settings and
    // shows the toast; the checks below take these in turn.
    auto out = call("test_notification_with_auto_consent");
    ASSERT_EQ(out.ok, "null") << out.error.value_or("");
    ASSERT_TRUE(slot_->manager);
    EXPECT_EQ(call("is_notification_system_ready").ok, "true");
    auto stats = json::parse(*call("get_notification_stats").ok);
    EXPECT_EQ(stats["consent_given"], true);
    EXPECT_EQ(stats["system_permission_granted"], true);
    EXPECT_NE(test::read_file(file()).find("\"consent_given\": true"), std::string::npos);
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].summary, "Quorumlane");
    EXPECT_EQ(server_.calls()[0].body, TEST_NOTIFICATION_BODY);

    // A filled slot is left alone.
    const auto* manager = slot_->manager.get();
    // The address is compared because a replacement manager could have equal contents. Capture
    // starts after the first setup, so the single expected message also shows that no second
    // initialization was logged.
    log::Capture logs;
    ASSERT_EQ(call("initialize_notification_manager_manual").ok, "null");
    EXPECT_EQ(slot_->manager.get(), manager);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"Manual initialization of notification manager requested"});
}

TEST_F(NotificationCommands, SettingsRoundTripAndTheReminderLimit) {
    ASSERT_EQ(call("initialize_notification_manager_manual").ok, "null");
    const auto before_file = test::read_file(file());
    const auto before = *call("get_notification_settings").ok;
    // ordered_json keeps the keys in the order they were read, which the dump comparison needs;
    // plain json would sort them by name.
    auto settings = nlohmann::ordered_json::parse(before);
    EXPECT_EQ(settings.dump(), before) << "compact, in declaration order";

    // 24 hours are 1440 minutes, so 1441 is the first value refused. It stands beside a valid 15
    // to show that one bad entry rejects the whole update.
    settings["notification_preferences"]["meeting_reminder_minutes"] = {15u, 1441u};
    auto refused = call("set_notification_settings", {{"settings", settings}});
    EXPECT_EQ(refused.error,
              "Failed to update settings: Meeting reminder cannot be more than 24 hours (1440 minutes)");
    // A refused update leaves both the saved file and the settings in memory as they were.
    EXPECT_EQ(test::read_file(file()), before_file);
    EXPECT_EQ(call("get_notification_settings").ok, before);

    settings["notification_preferences"]["meeting_reminder_minutes"] = {15u, 1440u};
    settings["manual_dnd_mode"] = true;
    ASSERT_EQ(call("set_notification_settings", {{"settings", settings}}).ok, "null");
    // The arguments travel as plain json, which sorts keys, so getting the declaration order back
    // shows that the answer is written from the parsed settings and not echoed.
    EXPECT_EQ(*call("get_notification_settings").ok, settings.dump());
    EXPECT_EQ(parse_notification_settings(test::read_file(file()))->notification_preferences.meeting_reminder_minutes,
              (std::vector<std::uint64_t>{15, 1440}));
    // Manual mode alone makes do-not-disturb active, while the system status is reported
    // separately and stays false.
    EXPECT_EQ(call("is_dnd_active").ok, "true");
    EXPECT_EQ(call("get_system_dnd_status").ok, "false");
    EXPECT_EQ(json::parse(*call("get_notification_stats").ok)["manual_dnd_active"], true);
    ASSERT_EQ(call("set_manual_dnd", {{"enabled", false}}).ok, "null");
    EXPECT_EQ(call("is_dnd_active").ok, "false");
}

TEST_F(NotificationCommands, ShowNotification) {
    ASSERT_EQ(call("initialize_notification_manager_manual").ok, "null");
    const json notification = {{"title", "Hello"}, {"body", "there"}, {"notification_type", "Test"},
                               {"priority", "Normal"}, {"timeout", "Default"}, {"sound", true},
                               {"actions", json::array()}};
    // Consent is not given yet: skipped, and that is no error.
    ASSERT_EQ(call("show_notification", {{"notification", notification}}).ok, "null");
    EXPECT_TRUE(server_.calls().empty());

    // Consent and permission are separate conditions; both are put in place before the
    // notification is expected to reach the server.
    ASSERT_EQ(call("set_notification_consent", {{"consent", true}}).ok, "null");
    ASSERT_EQ(call("request_notification_permission").ok, "true");
    ASSERT_EQ(call("show_notification", {{"notification", notification}}).ok, "null");
    ASSERT_EQ(server_.calls().size(), 1u);
    EXPECT_EQ(server_.calls()[0].summary, "Hello");

    // The failure stays in force for later calls, so it also covers the test notification below.
    server_.fail_notify_with("display gone");
    auto failed = call("show_notification", {{"notification", notification}});
    ASSERT_TRUE(failed.error);
    // The repeated text is expected: the command puts its own prefix before an error that already
    // starts with the same words. The test command below differs only in the outer prefix.
    EXPECT_EQ(failed.error->rfind("Failed to show notification: Failed to show notification: ", 0), 0u) << *failed.error;
    auto test_failed = call("show_test_notification");
    ASSERT_TRUE(test_failed.error);
    EXPECT_EQ(test_failed.error->rfind("Failed to show test notification: Failed to show notification: ", 0), 0u)
        << *test_failed.error;

    // An unreadable record never reaches the body.
    auto no_sound = notification;
    // Removing one required field makes the argument unreadable, and the error must name that
    // field.
    no_sound.erase("sound");
    log::Capture logs;
    auto rejected = call("show_notification", {{"notification", no_sound}});
    ASSERT_TRUE(rejected.error);
    EXPECT_NE(rejected.error->find("sound"), std::string::npos) << *rejected.error;
    // The command logs this line when it runs, so its absence shows that the call was rejected
    // while the arguments were being read.
    EXPECT_FALSE(logs.contains("Showing custom notification"));
}

}  // namespace
}  // namespace ql::notifications
