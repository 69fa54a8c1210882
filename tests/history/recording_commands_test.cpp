/*
 * Checks the commands that list, read, rename and delete recordings, mostly by comparing the whole
 * reply text. Tests insert their rows directly with SQL, which allows stored times that cannot be
 * parsed, and then call the commands through the dispatcher. One test builds a dispatcher without
 * a database to see the refusal. The last one keeps import commands waiting in fake file dialogs
 * while the list is asked for, then releases them in a fixed order.
 */
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "database/date_time_utc.h"
#include "history_fixture.h"
#include "model_download/catalogue.h"
#include "platform/shell/file_dialogs.h"

namespace ql::history {
namespace {

using platform::shell::FileDialogRequest;

namespace fs = std::filesystem;
using json = nlohmann::json;

struct RecordingCommands : test::HistoryTest {
    // Two recordings: the older one without folder or segments, the newer one with both.
    void seed() {
        // Rows go in against the expected order, the older recording and the later segment first,
        // so a reply in insertion order would fail. The times have fractions of three, six and
        // nine digits, or none, and must come back with the same digits.
        fx.exec(R"sql(
INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, audio_path, folder_path, source,
                        asr_engine, language, status)
VALUES ('rec-old', 'Old', '2025-03-01T09:30:00.250+00:00', '2025-03-01T09:30:00+00:00', NULL, NULL, NULL,
        'realtime', NULL, NULL, 'completed'),
       ('rec-new', 'New', '2025-03-02T10:00:00.123456+00:00', '2025-03-02T10:00:01.000000001+00:00', 4200,
        '/m/new/audio.wav', '/m/new', 'import', 'sense-voice', 'zh', 'pending');
INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, speaker, source, translation, created_at)
VALUES ('rec-new::b', 'rec-new', 'second', 500, 900, 'S1', 'offline_asr', 'zweite', '2025-03-02T10:00:00+00:00'),
       ('rec-new::a', 'rec-new', 'first', 0, NULL, NULL, 'realtime', '', '2025-03-02T10:00:00+00:00');
)sql");
    }
};

// Held without braces, because one command closes the object right after these fields and another
// adds the segments. Replies are compared as text, so the order of the keys counts as well.
constexpr const char* NEW_FIELDS =
    R"("id":"rec-new","title":"New","created_at":"2025-03-02T10:00:00.123456+00:00",)"
    R"("updated_at":"2025-03-02T10:00:01.000000001+00:00","duration_ms":4200,"audio_path":"/m/new/audio.wav",)"
    R"("folder_path":"/m/new","source":"import","asr_engine":"sense-voice","language":"zh","status":"pending")";
// Segments are ordered by start time. A missing end or speaker is written as null, while an empty
// translation stays an empty string.
constexpr const char* NEW_SEGMENTS =
    R"([{"id":"rec-new::a","text":"first","start_ms":0,"end_ms":null,"speaker":null,"source":"realtime",)"
    R"("translation":""},{"id":"rec-new::b","text":"second","start_ms":500,"end_ms":900,"speaker":"S1",)"
    R"("source":"offline_asr","translation":"zweite"}])";

TEST_F(RecordingCommands, ARowWhoseTimesDoNotParseHidesNoOtherRecording) {
    seed();
    // One row still has a readable change time to fall back on, the other has none.
    fx.exec(R"sql(
INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, audio_path, folder_path, source,
                        asr_engine, language, status)
VALUES ('rec-bad-created', 'Bad created', 'yesterday', '2025-03-03T08:00:00+00:00', NULL, NULL, NULL,
        'realtime', NULL, NULL, 'completed'),
       ('rec-bad-both', 'Bad both', 'soon', 'never', NULL, NULL, NULL, 'realtime', NULL, NULL, 'completed');
)sql");
    // The other rows stay listed; a bad creation time is shown at the row's last change, and a row
    // with no readable time at all is left out rather than failing the list.
    const json list = ok_json("api_get_recordings");
    std::vector<std::string> ids;
    for (const auto& r : list) ids.push_back(r.at("id").get<std::string>());
    // Sorted because only the set of listed rows matters here; the place of a row with an
    // unreadable time is not checked.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"rec-bad-created", "rec-new", "rec-old"}));
    for (const auto& r : list) {
        if (r.at("id") == "rec-bad-created") {
            EXPECT_EQ(r.at("created_at"), "2025-03-03T08:00:00+00:00");
        }
    }
    // The repaired row also opens.
    const json one = ok_json("api_get_recording", {{"recordingId", "rec-bad-created"}});
    EXPECT_EQ(one.at("title"), "Bad created");
    EXPECT_EQ(one.at("created_at"), "2025-03-03T08:00:00+00:00");
}

TEST_F(RecordingCommands, AnswersAreByteExact) {
    // Called before seed(), so it shows that an empty database answers with an empty array, not
    // null.
    EXPECT_EQ(ok("api_get_recordings", {{"authToken", nullptr}}), "[]");
    seed();

    // Exactly one of the two texts is filled in: an empty error means that the call must succeed.
    struct Case {
        const char* command;
        json args;
        std::string ok;     // expected reply text, or
        std::string error;  // expected error string
    };
    const std::string old_fields =
        R"("id":"rec-old","title":"Old","created_at":"2025-03-01T09:30:00.250+00:00",)"
        R"("updated_at":"2025-03-01T09:30:00+00:00","duration_ms":null,"audio_path":null,"folder_path":null,)"
        R"("source":"realtime","asr_engine":null,"language":null,"status":"completed")";
    // The list leaves folder_path out when there is none, while the single-recording answers write
    // it as null. Ids are taken literally: " rec-new" with its leading space matches nothing, and
    // the message keeps the space.
    const Case cases[] = {
        {"api_get_recordings", json::object(),
         R"([{"id":"rec-new","title":"New","created_at":"2025-03-02T10:00:00.123456+00:00",)"
         R"("updated_at":"2025-03-02T10:00:01.000000001+00:00","folder_path":"/m/new"},)"
         R"({"id":"rec-old","title":"Old","created_at":"2025-03-01T09:30:00.250+00:00",)"
         R"("updated_at":"2025-03-01T09:30:00+00:00"}])",
         ""},
        {"api_get_recording", {{"recordingId", "rec-old"}, {"authToken", "tok"}}, "{" + old_fields + R"(,"segments":[]})",
         ""},
        {"api_get_recording", {{"recordingId", "rec-new"}},
         std::string("{") + NEW_FIELDS + R"(,"segments":)" + NEW_SEGMENTS + "}", ""},
        {"api_get_recording_metadata", {{"recordingId", "rec-old"}}, "{" + old_fields + "}", ""},
        {"api_get_recording_metadata", {{"recordingId", "rec-new"}}, std::string("{") + NEW_FIELDS + "}", ""},
        {"api_get_recording", {{"recordingId", "nope"}}, "", "Recording not found: nope"},
        {"api_get_recording", {{"recordingId", ""}}, "", "Recording not found: "},
        {"api_get_recording_metadata", {{"recordingId", " rec-new"}}, "", "Recording not found:  rec-new"},
        {"api_save_recording_title", {{"recordingId", "nope"}, {"title", "x"}}, "", "No recording found with id nope"},
        {"api_delete_recording", {{"recordingId", "nope"}}, "", "Recording not found or could not be deleted: nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        if (c.error.empty()) EXPECT_EQ(ok(c.command, c.args), c.ok);
        else EXPECT_EQ(err(c.command, c.args), c.error);
    }
}

TEST_F(RecordingCommands, ListWritesEveryStoredTimeInOneForm) {
    // Rows left by older forms: zone-less text, a fraction with spare zeros, Unix seconds.
    fx.exec(R"sql(
INSERT INTO recordings (id, title, created_at, updated_at) VALUES
    ('a', 'A', '2025-03-03 08:00:00', '2025-03-03T08:00:00.500000+00:00'),
    ('b', 'B', 1740960000, '2025-03-01T00:00:00.000+00:00');
)sql");
    // Text without a zone is read as UTC, and 1740960000 seconds is midnight on 2025-03-03.
    // Fractions shrink to the shortest group of three digits that keeps the value: .500000 becomes
    // .500 and .000 disappears, while a value such as .123456 would stay whole.
    EXPECT_EQ(ok("api_get_recordings"),
              R"([{"id":"a","title":"A","created_at":"2025-03-03T08:00:00+00:00",)"
              R"("updated_at":"2025-03-03T08:00:00.500+00:00"},)"
              R"({"id":"b","title":"B","created_at":"2025-03-03T00:00:00+00:00",)"
              R"("updated_at":"2025-03-01T00:00:00+00:00"}])");
    // A creation time that does not parse lists the row at its last change.
    fx.exec("UPDATE recordings SET created_at = 'soon' WHERE id = 'b'");
    // b now comes first although it is shown with the older time, so the order does not come from
    // the substituted time.
    EXPECT_EQ(ok("api_get_recordings"),
              R"([{"id":"b","title":"B","created_at":"2025-03-01T00:00:00+00:00",)"
              R"("updated_at":"2025-03-01T00:00:00+00:00"},)"
              R"({"id":"a","title":"A","created_at":"2025-03-03T08:00:00+00:00",)"
              R"("updated_at":"2025-03-03T08:00:00.500+00:00"}])");
}

TEST_F(RecordingCommands, RenameKeepsTheOrderAndMovesUpdatedAt) {
    seed();
    // Taken before the call, so the new change time can be equal to it or later, never earlier.
    auto before = database::now_utc();
    EXPECT_EQ(ok("api_save_recording_title", {{"recordingId", "rec-old"}, {"title", ""}, {"authToken", nullptr}}),
              R"({"message":"Recording title saved successfully"})");
    auto list = ok_json("api_get_recordings");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "rec-new") << "renaming an older recording does not lift it";
    // An empty title is accepted and stored as it is.
    EXPECT_EQ(list[1]["title"], "");
    EXPECT_EQ(list[1]["created_at"], "2025-03-01T09:30:00.250+00:00");
    // Parsed, not compared as text, since the number of fraction digits varies between times.
    auto updated = database::parse_date_time_utc(list[1]["updated_at"].get<std::string>());
    ASSERT_TRUE(updated.has_value());
    EXPECT_GE(*updated, before);
}

TEST_F(RecordingCommands, DeleteRemovesRowAndSegmentsButNoFile) {
    seed();
    fs::path folder = fx.dir / "meeting";
    fs::create_directories(folder);
    // The recording gets a folder that really exists, otherwise its survival could not be checked.
    fx.exec("UPDATE recordings SET folder_path = '" + folder.string() + "' WHERE id = 'rec-new'");

    EXPECT_EQ(ok("api_delete_recording", {{"recordingId", "rec-new"}, {"authToken", "t"}}),
              R"({"message":"Recording deleted successfully","status":"success"})");
    // Deleting twice is an error, not a silent success.
    EXPECT_EQ(err("api_delete_recording", {{"recordingId", "rec-new"}}),
              "Recording not found or could not be deleted: rec-new");
    EXPECT_TRUE(fs::exists(folder));
    // All seeded segments belong to rec-new, so the whole table must be empty afterwards.
    EXPECT_EQ(fx.count("SELECT count(*) FROM transcript_segments"), 0);
    EXPECT_EQ(ok("api_search_transcripts", {{"query", ""}}), R"({"results":[]})");
    // For a recording that is gone, the segments command answers with an empty page, where
    // api_get_recording would report an error.
    EXPECT_EQ(ok("api_get_recording_segments", {{"recordingId", "rec-new"}, {"limit", 10}, {"offset", 0}}),
              R"({"segments":[],"total_count":0,"has_more":false})");
}

// Where the answer holds no segments, the recording's row alone is read: reading a long
// transcript held the database's read lock for seconds, and every writer waited. A segment row
// the store cannot read shows it: only the command that answers with the segments meets it.
TEST_F(RecordingCommands, OnlyTheAnswerWithSegmentsReadsTheTranscript) {
    seed();
    const fs::path folder = fx.dir / "meeting";
    fs::create_directories(folder);
    // summary_save below writes into the recording's folder, so the row must point to one that
    // exists.
    fx.exec("UPDATE recordings SET folder_path = '" + folder.string() + "' WHERE id = 'rec-new'");
    fx.exec("UPDATE transcript_segments SET created_at = 'soon' WHERE id = 'rec-new::a'");

    EXPECT_NE(err("api_get_recording", {{"recordingId", "rec-new"}}).find("not a date-time: 'soon'"), std::string::npos);
    EXPECT_EQ(ok_json("api_get_recording_metadata", {{"recordingId", "rec-new"}})["folder_path"], folder.string());
    // With no summary saved yet, the answer is null and not an error.
    EXPECT_EQ(ok("summary_load", {{"recordingId", "rec-new"}, {"source", "realtime"}}), "null");
    EXPECT_EQ(ok_json("summary_save", {{"recordingId", "rec-new"}, {"source", "realtime"}, {"content", "纪要"}}),
              (folder / "_summary_realtime.md").string());
    EXPECT_EQ(ok("summary_load", {{"recordingId", "rec-new"}, {"source", "realtime"}}), R"("纪要")");
}

TEST_F(RecordingCommands, ArgumentsAreCheckedBeforeTheBody) {
    // A missing id, a number in its place and a null title are each refused. Only the presence of
    // a message is checked, not its wording.
    EXPECT_FALSE(err("api_get_recording", json::object()).empty());
    EXPECT_FALSE(err("api_get_recording", {{"recordingId", 5}}).empty());
    EXPECT_FALSE(err("api_save_recording_title", {{"recordingId", "a"}, {"title", nullptr}}).empty());
}

// Uses a plain TEST because the fixture would register the database state. The dispatcher can
// still be built without it; the lack shows only when a command is called, as an error that names
// AppState.
TEST(RecordingCommandsWithoutState, RefusedWhileTheDatabaseIsNotOpen) {
    dispatch::AppHandle app;
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher d(registry, app);
    for (const char* name : {"api_get_recordings", "api_get_settings", "api_get_api_key"}) {
        auto out = test::call(d, name, json::object());
        EXPECT_TRUE(out.error.has_value()) << name;
        EXPECT_NE(out.error.value_or("").find("AppState"), std::string::npos) << out.error.value_or("");
    }
}

// Model-import dialogs stay open for as long as the user looks at them. Open as many as
// the task pool has workers: the recordings list must still answer.
TEST_F(RecordingCommands, OpenImportDialogsLeaveTheListAnswering) {
    const auto& catalogue = model_download::model_catalogue();
    // hardware_concurrency() may return 0, so at least two dialogs are asked for. Each import uses
    // a catalogue entry of its own, which caps the number at the catalogue's size: with 8 threads
    // and 5 entries, 5 dialogs open.
    const std::size_t dialogs = std::min<std::size_t>(std::max(2u, std::thread::hardware_concurrency()), catalogue.size());
    std::mutex m;
    std::condition_variable cv;
    std::size_t open = 0;
    bool close_all = false;
    // Stands in for a user who leaves the dialog open: the call counts itself and then blocks.
    // Waiting on cv gives up the lock, so the other dialogs can enter. The function refers to
    // local variables and must be removed before they go out of scope.
    platform::shell::set_file_dialog_presenter([&](const FileDialogRequest&) -> std::optional<std::string> {
        std::unique_lock lock(m);
        ++open;
        cv.notify_all();
        cv.wait(lock, [&] { return close_all; });
        return std::nullopt;  // closed without a choice
    });
    std::vector<std::future<std::string>> imports;
    for (std::size_t i = 0; i < dialogs; ++i) {
        // Shared with the reply callback, because the answer arrives long after this pass of the
        // loop has ended.
        auto reply = std::make_shared<std::promise<std::string>>();
        imports.push_back(reply->get_future());
        dispatch::CommandCall c;
        c.name = i % 2 ? "import_model_folder" : "import_model_file";
        c.args = {{"modelId", catalogue[i].id}};
        c.reply = [reply](dispatch::CommandResult r) {
            reply->set_value(r ? dispatch::reply_text(*r) : "error: " + r.error().message);
        };
        // The call has to return while its dialog is still open; if it waited for the answer, the
        // loop would never reach close_all.
        ASSERT_TRUE(dispatcher->handle_command(std::move(c)));
    }
    {
        std::unique_lock lock(m);
        // Without this wait the list could be answered before the dialogs have taken up any
        // workers, and the check would prove nothing.
        cv.wait(lock, [&] { return open == dialogs; });
    }
    EXPECT_EQ(ok("api_get_recordings"), "[]");

    {
        std::lock_guard lock(m);
        // Changed under the lock so that no dialog can miss it between testing the flag and going
        // to sleep.
        close_all = true;
    }
    cv.notify_all();
    // A dialog closed without a choice is a successful reply with the status "cancelled". get()
    // also waits until each import has answered, so no dialog still needs the presenter when it is
    // removed.
    for (auto& f : imports) EXPECT_EQ(f.get(), R"({"status":"cancelled","message":null})");
    platform::shell::set_file_dialog_presenter(nullptr);
}

}  // namespace
}  // namespace ql::history
