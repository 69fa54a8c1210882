// The settings file: what reads, what is refused, the exact bytes written, the copy kept of
// an unreadable file and updates that run at the same time.
#include <barrier>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "notifications/manager.h"
#include "notifications/settings.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::notifications {
namespace {

namespace fs = std::filesystem;

// The record a fresh installation writes, byte for byte.
constexpr const char* DEFAULT_FILE = R"({
  "recording_notifications": true,
  "time_based_reminders": true,
  "meeting_reminders": true,
  "respect_do_not_disturb": true,
  "notification_sound": true,
  "system_permission_granted": false,
  "consent_given": false,
  "manual_dnd_mode": false,
  "notification_preferences": {
    "show_recording_started": false,
    "show_recording_stopped": false,
    "show_recording_paused": true,
    "show_recording_resumed": true,
    "show_transcription_complete": true,
    "show_meeting_reminders": true,
    "show_system_errors": true,
    "meeting_reminder_minutes": [
      15,
      5
    ]
  }
})";

// Puts chosen bytes in the settings file, runs the loading and updating functions on it, and
// compares the record, the file and the backup copy with what is expected. write() goes round the
// store, so a test can also plant text that the store itself would not produce. The fixture gets
// the store from notifications_file_path(), and a temporary home keeps tests apart. An update
// reads the record, changes one field and saves the whole, which is why unreadable input, failing
// writes and parallel updates have tests of their own.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A compact record with the members the case wants changed.
std::string record(const std::string& minutes = "[15,5]", const std::string& extra = "") {
    // The extra text lands between two members, so it must end with a comma. Consent is true here
    // and false in the defaults, so a successful read cannot be confused with a fall back to the
    // defaults.
    return R"({"recording_notifications":true,"time_based_reminders":true,"meeting_reminders":true,)"
           R"("respect_do_not_disturb":true,"notification_sound":true,"system_permission_granted":false,)"
           R"("consent_given":true,"manual_dnd_mode":false,)" +
           extra +
           R"("notification_preferences":{"show_recording_started":false,"show_recording_stopped":false,)"
           R"("show_recording_paused":true,"show_recording_resumed":true,"show_transcription_complete":true,)"
           R"("show_meeting_reminders":true,"show_system_errors":true,"meeting_reminder_minutes":)" +
           minutes + "}}";
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = notifications_file_path(app_);
        ASSERT_TRUE(s.has_value()) << s.error().message;
        // The store can be built only once the path is known, hence the optional. The other tests
        // may dereference it because a failed ASSERT above stops them from running.
        store_.emplace(*s);
    }
    const fs::path& path() const { return store_->path(); }
    // The copy lies in the same folder as the settings file.
    fs::path backup() const { return path().parent_path() / SETTINGS_BACKUP_NAME; }

    test::TempHome home_;
    dispatch::AppHandle app_;
    std::optional<NotificationSettingsStore> store_;
};

TEST_F(SettingsFile, LivesInTheConfigFolder) {
    EXPECT_EQ(path(), home_.config_home() / "quorumlane" / "notifications.json");
    // Asking for the path has already created the folder. The tests that write the file directly
    // rely on this, as an ofstream would not create it.
    EXPECT_TRUE(fs::is_directory(path().parent_path()));
}

TEST_F(SettingsFile, ReadingTable) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        // Rows that say nothing about minutes expect the 15 and 5 that record() writes by default.
        std::vector<std::uint64_t> minutes{15, 5};
    };
    // The positional form: eight switches in the order of the file, then the nested record as an
    // array of seven switches and the minutes. The sixth and seventh values are the permission,
    // false, and consent, true.
    const std::string nine_values =
        R"([true,true,true,true,true,false,true,false,[false,false,true,true,true,true,true,[15,5]]])";
    // Minutes must be whole numbers from 0 to 18446744073709551615, the largest value of 64 bits;
    // one more is refused, not wrapped round. "5e0" equals 5 but is refused for the way it is
    // written. Unknown members are ignored while repeated ones are refused, and white space may
    // follow the record but other text may not.
    const Case cases[] = {
        {"empty object", "{}", false},
        {"every member", record(), true},
        {"unknown member ignored", record("[15,5]", R"("future_switch":1,)"), true},
        {"member given twice", record("[15,5]", R"("consent_given":false,)"), false},
        {"empty minutes", record("[]"), true, {}},
        {"no upper limit in the reader", record("[2000]"), true, {2000}},
        {"negative minute", record("[-5]"), false},
        {"fractional minute", record("[1.5]"), false},
        {"exponent minute", record("[5e0]"), false},
        {"minute beyond 64 bits", record("[18446744073709551616]"), false},
        {"largest 64-bit minute", record("[18446744073709551615]"), true, {18446744073709551615ull}},
        {"nine values", nine_values, true},
        {"nested record as an object", R"([true,true,true,true,true,false,true,false,)" +
                                           std::string(R"({"show_recording_started":false,"show_recording_stopped":false,)"
                                                       R"("show_recording_paused":true,"show_recording_resumed":true,)"
                                                       R"("show_transcription_complete":true,"show_meeting_reminders":true,)"
                                                       R"("show_system_errors":true,"meeting_reminder_minutes":[15,5]}])"),
         true},
        {"eight values", R"([true,true,true,true,true,false,true,false])", false},
        {"ten values", nine_values.substr(0, nine_values.size() - 1) + ",true]", false},
        {"nested record short", R"([true,true,true,true,true,false,true,false,[false,false,true,true,true,true,true]])",
         false},
        {"white space after", record() + " \n", true},
        {"text after", record() + "x", false},
        {"number for a switch", R"([1,true,true,true,true,false,true,false,[false,false,true,true,true,true,true,[]]])",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the file this way empties it first, so nothing of the previous row remains.
        write(path(), c.text);
        auto loaded = load_notification_settings(*store_);
        ASSERT_EQ(loaded.has_value(), c.ok) << (loaded ? "" : loaded.error().message);
        if (!c.ok) continue;
        // The accepted rows agree on these values and differ in the minutes alone. Consent true
        // and permission false would also expose two neighbouring values being swapped in the
        // positional form.
        EXPECT_TRUE(loaded->consent_given);
        EXPECT_FALSE(loaded->system_permission_granted);
        EXPECT_TRUE(loaded->notification_preferences.show_system_errors);
        EXPECT_EQ(loaded->notification_preferences.meeting_reminder_minutes, c.minutes);
    }
}

TEST_F(SettingsFile, ErrorsNameTheMember) {
    // The first member is present, so the first one missing in file order is time_based_reminders,
    // and the error must name it.
    write(path(), R"({"recording_notifications":true})");
    auto loaded = load_notification_settings(*store_);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("time_based_reminders"), std::string::npos) << loaded.error().message;
    // Here consent_given occurs twice, as true and then as false. The reader must name it instead
    // of letting one of the values win.
    write(path(), record("[15,5]", R"("consent_given":false,)"));
    loaded = load_notification_settings(*store_);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("consent_given"), std::string::npos) << loaded.error().message;
}

TEST_F(SettingsFile, NoFileGivesDefaultsAndWritesNothing) {
    log::Capture logs;
    auto loaded = load_notification_settings(*store_);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, NotificationSettings{});
    EXPECT_TRUE(logs.contains("No notification settings file found, using defaults"));
    // Loading is a plain read: the defaults are returned but not saved.
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(SettingsFile, BuiltManagerTurnsAnInvalidFileIntoTheDefaultsAndKeepsItsBytes) {
    // This is valid JSON but lacks the required members, so it counts as unreadable.
    write(path(), "{}");
    auto manager = NotificationManager::create(app_);
    ASSERT_TRUE(manager.has_value()) << manager.error().message;
    EXPECT_EQ(test::read_file(path()), DEFAULT_FILE);
    // The user's old bytes survive in the copy, since the file itself now holds the defaults.
    EXPECT_EQ(test::read_file(backup()), "{}");
    EXPECT_EQ((*manager)->get_settings(), NotificationSettings{});
    // A readable file is kept as it is, and no copy is made of it.
    fs::remove(backup());
    write(path(), record("[]"));
    manager = NotificationManager::create(app_);
    ASSERT_TRUE(manager.has_value());
    EXPECT_TRUE((*manager)->get_settings().consent_given);
    // The input was compact, with no space after the colon. Finding one shows that the record was
    // written out again in the indented form, with its empty list kept and not replaced by 15 and
    // 5.
    EXPECT_NE(test::read_file(path()).find("\"meeting_reminder_minutes\": []"), std::string::npos) << test::read_file(path());
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SettingsFile, UnknownMemberIsGoneAfterTheNextSave) {
    write(path(), record("[15,5]", R"("future_switch":1,)"));
    // The record is read, changed and written whole, so a member that the reader ignored has no
    // place in the new text.
    ASSERT_TRUE(update_notification_consent(*store_, false).has_value());
    const auto text = test::read_file(path());
    EXPECT_EQ(text.find("future_switch"), std::string::npos);
    // The saved text ends with the closing brace, without a line break.
    EXPECT_NE(text.back(), '\n');
    auto again = load_notification_settings(*store_);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->consent_given);
}

TEST_F(SettingsFile, UpdateOverAnInvalidFileStartsFromTheDefaults) {
    // One bad minute makes the whole record unreadable, although its other members are well
    // formed.
    const std::string invalid = record("[-5]");
    write(path(), invalid);
    log::Capture logs;
    ASSERT_TRUE(update_system_permission(*store_, true).has_value());
    // Consent was true in the invalid text but is false here: nothing is rescued from the
    // unreadable record, and the update applies to plain defaults.
    NotificationSettings expected;
    expected.system_permission_granted = true;
    EXPECT_EQ(test::read_file(path()), to_file_text(expected));
    EXPECT_EQ(test::read_file(backup()), invalid);
    EXPECT_TRUE(logs.contains("Updated system notification permission: true"));
}

TEST_F(SettingsFile, FailedWriteLeavesTheFileAndReportsTheError) {
    write(path(), record());
    // Put back before the checks, since a failed ASSERT would otherwise leave the failing writer
    // to later tests.
    auto previous = set_settings_file_writer(
        [](const fs::path&, std::string_view) -> Result<void> { return Error{ErrorKind::Io, "disk full"}; });
    auto r = set_manual_dnd_mode(*store_, true);
    set_settings_file_writer(std::move(previous));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk full");
    // Still the compact text byte for byte, so the failed update neither emptied nor reformatted
    // the file.
    EXPECT_EQ(test::read_file(path()), record());
}

// Eight threads update two fields at once, round after round; within a round every writer
// of one field writes the same value, so the file must end each round holding both.
TEST_F(SettingsFile, ConcurrentUpdatesLoseNothing) {
    // Gives the first round a readable file to start from.
    ASSERT_TRUE(save_notification_settings(*store_, NotificationSettings{}).has_value());
    constexpr int ROUNDS = 15;
    for (int round = 0; round < ROUNDS; ++round) {
        // The value flips between rounds, true in round 0 and false in round 1, so a lost update
        // leaves the previous round's value behind and can be seen.
        const bool value = round % 2 == 0;
        // Holds the eight threads until the last one has arrived, so that their updates overlap as
        // much as possible.
        std::barrier start(8);
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is copied because the loop goes on changing it while the thread runs; the rest can
            // be captured by reference because the threads are joined before this round ends.
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Four threads write consent and four write the manual mode. Were reading and
                // saving not one step, a thread could save a record read earlier and bring back
                // the old value of the other field.
                auto r = t % 2 == 0 ? update_notification_consent(*store_, value) : set_manual_dnd_mode(*store_, value);
                EXPECT_TRUE(r.has_value());
            });
        }
        // Destroying a jthread joins it, so the writers are done before the file is read and
        // before the barrier goes away.
        threads.clear();
        auto loaded = load_notification_settings(*store_);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        ASSERT_EQ(loaded->consent_given, value) << "round " << round;
        ASSERT_EQ(loaded->manual_dnd_mode, value) << "round " << round;
    }
}

}  // namespace
}  // namespace ql::notifications
