// Reading the notification record the pages may send, and the status record.
#include <gtest/gtest.h>

#include "notifications/records.h"

namespace ql::notifications {
namespace {

using nlohmann::json;

// Feeds JSON values to decode_notification() and checks which are accepted, what the errors
// mention and what the resulting record holds. base() is the smallest object that is accepted, and
// with() and without() change one key of a fresh copy, so a refused row can be traced to that key.
// The last two tests check the values that create() fills in and the JSON written for the stats.
json base() {
    return json{{"title", "T"},       {"body", "B"},       {"notification_type", "Test"}, {"priority", "Normal"},
                {"timeout", "Default"}, {"sound", false}, {"actions", json::array()}};
}

json with(const char* key, json value) {
    // Setting a key that base() lacks, such as "id" or "colour", adds it; for the others the value
    // is replaced.
    auto j = base();
    j[key] = std::move(value);
    return j;
}

json without(const char* key) {
    auto j = base();
    j.erase(key);
    return j;
}

TEST(NotificationRecord, ReadingTable) {
    using K = NotificationType::Kind;
    // The positional form needs a value in each place. The two nulls stand for the id and the
    // icon, which base() simply leaves out, so both forms must decode to equal records.
    const json nine = json::array({nullptr, "T", "B", "Test", "Normal", "Default", nullptr, false, json::array()});
    auto ten = nine;
    ten.push_back(1);
    auto eight = nine;
    // One value too few and one too many: the length must be exactly nine, and the error has to
    // name that number.
    eight.erase(eight.end() - 1);
    struct Case {
        const char* name;
        json value;
        bool ok;
        // Rows without an expected text keep "", which find() locates at position 0 in any
        // message, so they check the refusal alone.
        const char* error_part = "";
    };
    // A variant with a payload is an object with one key, as in {"Seconds": 5}, and its bare name
    // is refused. A variant without a payload may be the bare name or an object holding null, so
    // {"Test": null} passes and {"Test": 1} does not. Seconds must be a whole number that is not
    // negative.
    const Case cases[] = {
        {"minimal object", base(), true},
        {"without sound", without("sound"), false, "sound"},
        {"without title", without("title"), false, "title"},
        {"bare Seconds", with("timeout", "Seconds"), false},
        {"Seconds 5", with("timeout", {{"Seconds", 5u}}), true},
        {"Seconds -1", with("timeout", {{"Seconds", -1}}), false},
        {"Seconds 1.5", with("timeout", {{"Seconds", 1.5}}), false},
        {"lower-case priority", with("priority", "critical"), false, "`Critical`"},
        {"SystemError with text", with("notification_type", {{"SystemError", "disk full"}}), true},
        {"bare SystemError", with("notification_type", "SystemError"), false},
        {"bare MeetingReminder", with("notification_type", "MeetingReminder"), false},
        {"Test as object with null", with("notification_type", {{"Test", nullptr}}), true},
        {"Test as object with a value", with("notification_type", {{"Test", 1}}), false},
        {"object with two keys", with("notification_type", {{"Test", nullptr}, {"RecordingStarted", nullptr}}), false},
        {"extra key", with("colour", "red"), true},
        {"id null", with("id", nullptr), true},
        {"number for title", with("title", 3), false},
        {"string for sound", with("sound", "yes"), false},
        {"object for actions", with("actions", json::object()), false},
        {"action as array", with("actions", json::array({json::array({"a", "Open", "Button"})})), true},
        {"action with an unknown type", with("actions", json::array({{{"id", "a"}, {"title", "t"}, {"action_type", "Link"}}})),
         false},
        {"nine values", nine, true},
        {"eight values", eight, false, "9"},
        {"ten values", ten, false, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = decode_notification(c.value);
        // The message is read on failure only, since a result that holds a value has no error to
        // ask for.
        ASSERT_EQ(n.has_value(), c.ok) << (n ? "" : n.error().message);
        if (!c.ok) {
            EXPECT_NE(n.error().message.find(c.error_part), std::string::npos) << n.error().message;
            // A refused row has no record, so the title check below must not be reached.
            continue;
        }
        EXPECT_EQ(n->title, "T");
    }

    // The table proves acceptance and the title; these checks prove that the payloads, the text
    // "disk full" and the 5 seconds, end up in the record.
    auto st = decode_notification(with("notification_type", {{"SystemError", "disk full"}}));
    EXPECT_EQ(st->notification_type, (NotificationType{.kind = K::SystemError, .system_error = "disk full"}));
    auto seconds = decode_notification(with("timeout", {{"Seconds", 5u}}));
    EXPECT_EQ(seconds->timeout, (NotificationTimeout{.kind = NotificationTimeout::Kind::Seconds, .seconds = 5}));
    EXPECT_EQ(decode_notification(with("notification_type", {{"Test", nullptr}}))->notification_type.kind, K::Test);
    // null and a missing id are the same record; so are the two forms.
    EXPECT_EQ(*decode_notification(with("id", nullptr)), *decode_notification(base()));
    EXPECT_FALSE(decode_notification(base())->icon.has_value());
    auto from_array = decode_notification(nine);
    EXPECT_EQ(*from_array, *decode_notification(base()));
}

TEST(NotificationRecord, CreateFillsTheFixedValues) {
    auto n = Notification::create("hello", NotificationType{.kind = NotificationType::Kind::RecordingStopped});
    EXPECT_EQ(n.title, "Quorumlane");
    EXPECT_EQ(n.body, "hello");
    EXPECT_EQ(n.priority, NotificationPriority::Normal);
    EXPECT_EQ(n.timeout.kind, NotificationTimeout::Kind::Default);
    // create() turns sound on, whereas decoding has no default for it: the table refuses an object
    // without "sound".
    EXPECT_TRUE(n.sound);
    // Both members are optional, so this is true if either holds a value.
    EXPECT_FALSE(n.id || n.icon);
    EXPECT_TRUE(n.actions.empty());
}

TEST(NotificationRecord, StatsKeysInOrder) {
    // ordered_json keeps keys in the order they were inserted; the plain json type would sort them
    // and hide a change of order. Members not named here stay false.
    nlohmann::ordered_json j = NotificationStats{.consent_given = true, .meeting_reminders_enabled = true};
    EXPECT_EQ(j.dump(),
              R"({"consent_given":true,"system_permission_granted":false,"manual_dnd_active":false,)"
              R"("system_dnd_active":false,"recording_notifications_enabled":false,"meeting_reminders_enabled":true})");
}

}  // namespace
}  // namespace ql::notifications
