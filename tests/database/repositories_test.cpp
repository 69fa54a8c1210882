/*
 * Exercises the recording, transcript segment and setting repositories on a migrated database
 * file. The Repo fixture opens the manager before each case, and calls run on its pool or on a
 * transaction begun from it. Where a case needs rows that the repositories would not write, it
 * inserts them by SQL through the fixture's separate connection. Results are read back through the
 * repositories, as JSON or by counting rows, so both stored and returned forms are checked. The
 * last case puts the pool under eight concurrent writers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "database/repositories/recording.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "database/repositories/transcript_segment.h"
#include "database/setup.h"
#include "db_fixture.h"
#include "support/key_file_vault.h"

namespace ql::database {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A migrated database in a private folder.
struct Repo : ::testing::Test {
    // Declared before db, so the manager is destroyed first and its files are closed by the time
    // the folder goes away.
    test::DbFixture fx;
    // Optional because opening can fail and happens in SetUp; a case can also put a reopened
    // manager in its place.
    std::optional<DatabaseManager> db;
    void SetUp() override {
        auto m = DatabaseManager::open(fx.env);
        ASSERT_TRUE(m.has_value()) << m.error().message;
        db.emplace(std::move(*m));
    }
    // The reference points into db, so it must not be kept across a new emplace.
    const ConnectionPool& pool() { return db->pool(); }

    std::string create(std::string title, std::optional<std::string> folder = std::nullopt) {
        auto id = RecordingRepository::create(pool(), {.title = std::move(title), .folder_path = std::move(folder)});
        EXPECT_TRUE(id.has_value()) << id.error().message;
        // On failure the case is already marked as failed, and the empty id lets it run on without
        // reading a missing value.
        return id.value_or("");
    }
    // Leaves recording_id and source unset: replace_for_recording supplies the first, and the
    // second is stored as "realtime".
    static TranscriptSegmentRow seg(std::string id, std::string text, std::int64_t start) {
        return {.id = std::move(id), .text = std::move(text), .start_ms = start, .created_at = now_utc()};
    }
};

TEST_F(Repo, CreateFillsTheFixedColumns) {
    std::string id = create("Weekly");
    // The prefix has 10 characters and a UUID in text form 36, so the id is 46 long.
    ASSERT_EQ(id.size(), std::string("recording-").size() + 36);
    EXPECT_TRUE(id.starts_with("recording-"));
    // In the 8-4-4-4-12 layout the version digit follows two groups and two hyphens: 8 + 1 + 4 + 1
    // = index 14, plus 10 for the prefix.
    EXPECT_EQ(id[10 + 14], '4') << "version 4 UUID";
    // The hex digits have to be lower case, since ids are compared as text.
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);

    auto r = RecordingRepository::get(pool(), id);
    ASSERT_TRUE(r.has_value() && r->has_value());
    const Recording& rec = **r;
    EXPECT_EQ(rec.title, "Weekly");
    EXPECT_EQ(rec.source, "realtime");
    EXPECT_EQ(rec.status, "completed");
    EXPECT_FALSE(rec.duration_ms.has_value()) << "bound NULL, not the column default";
    EXPECT_FALSE(rec.language.has_value());
    EXPECT_EQ(rec.created_at, rec.updated_at);

    // The source can be chosen by the caller, while the status stays "completed" on this path even
    // for an import.
    auto imported = RecordingRepository::create(pool(), {.title = "x", .source = "import"});
    auto row = RecordingRepository::get(pool(), *imported);
    EXPECT_EQ((*row)->source, "import");
    EXPECT_EQ((*row)->status, "completed");
}

TEST_F(Repo, ListNewestFirstFolderLookupAndSummaryForm) {
    // Rows a and b differ by 120 ms and share a folder, which tests sorting below one second. Row
    // c has an updated_at with a space and no offset, to test that reading accepts that form too.
    fx.exec("INSERT INTO recordings (id, title, created_at, updated_at, folder_path) VALUES "
            "('a', 'A', '2026-07-17T08:30:05+00:00', '2026-07-17T08:30:05+00:00', '/m/x'),"
            "('b', 'B', '2026-07-17T08:30:05.120+00:00', '2026-07-17T08:30:05.120+00:00', '/m/x'),"
            "('c', 'C', '2026-07-17T08:30:06+00:00', '2026-07-17 08:30:06', NULL)");
    auto all = RecordingRepository::list_all(pool());
    ASSERT_TRUE(all.has_value());
    std::vector<std::string> ids;
    for (auto& r : *all) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));

    // Two recordings match the path, and the newer one is returned.
    EXPECT_EQ((*RecordingRepository::find_by_folder_path(pool(), "/m/x"))->id, "b");
    // The path is compared exactly: another letter case or backslashes in place of slashes find
    // nothing.
    EXPECT_FALSE(RecordingRepository::find_by_folder_path(pool(), "/M/x")->has_value());
    EXPECT_FALSE(RecordingRepository::find_by_folder_path(pool(), "\\m\\x")->has_value());

    // The odd updated_at of row c comes out in the same form as created_at, and its NULL folder
    // leaves the key out altogether.
    EXPECT_EQ(recording_summary_json((*all)[0]).dump(),
              R"({"id":"c","title":"C","created_at":"2026-07-17T08:30:06+00:00","updated_at":"2026-07-17T08:30:06+00:00"})");
    // A fraction of a second is written with three digits, where row c has none at all.
    EXPECT_EQ(recording_summary_json((*all)[1]).dump(),
              R"({"id":"b","title":"B","created_at":"2026-07-17T08:30:05.120+00:00",)"
              R"("updated_at":"2026-07-17T08:30:05.120+00:00","folder_path":"/m/x"})");
}

TEST_F(Repo, UpdatesAndDeleteReportWhetherARowMatched) {
    std::string id = create("Old");
    EXPECT_TRUE(*RecordingRepository::update_title(pool(), id, "New"));
    // An unknown id is an ordinary result of false and not an error.
    EXPECT_FALSE(*RecordingRepository::update_title(pool(), "recording-missing", "New"));
    ASSERT_TRUE(RecordingRepository::update_duration(pool(), id, 1234).has_value());
    auto rec = **RecordingRepository::get(pool(), id);
    EXPECT_EQ(rec.title, "New");
    EXPECT_EQ(rec.duration_ms, 1234);
    // Both times may come from the same clock tick, so equality has to be allowed.
    EXPECT_GE(rec.updated_at, rec.created_at);

    // Gives the recording a segment, so that the delete below has something to take with it.
    ASSERT_TRUE(TranscriptSegmentRepository::replace_for_recording(pool(), id, {seg("s1", "hello", 0)}).has_value());
    EXPECT_TRUE(*RecordingRepository::remove(pool(), id));
    // The second delete finds no row and says so with false.
    EXPECT_FALSE(*RecordingRepository::remove(pool(), id));
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM transcript_segments"), 0) << "segments go with their recording";
    // Search has to forget the text too, or it would return a hit whose recording is gone.
    EXPECT_TRUE(TranscriptSegmentRepository::search(pool(), "hello")->empty());
    EXPECT_FALSE(RecordingRepository::get_with_segments(pool(), id)->has_value());
}

TEST_F(Repo, ReplaceStoresPrefixedIdsAndIsAllOrNothing) {
    std::string a = create("A");
    std::string b = create("B");
    auto in_b = seg("s2", "second", 500);
    in_b.recording_id = b;  // ignored: stored under the argument
    in_b.source = "Audio";
    auto first = seg("s1", "first", 100);
    first.end_ms = 400;
    first.speaker = "S1";
    first.translation = "premier";
    // Passed with the later segment first, so the order read back must come from start_ms: 100
    // before 500.
    ASSERT_TRUE(TranscriptSegmentRepository::replace_for_recording(pool(), a, {in_b, first}).has_value());

    auto both = RecordingRepository::get_with_segments(pool(), a);
    ASSERT_TRUE(both.has_value() && both->has_value());
    const auto& segs = (*both)->segments;
    ASSERT_EQ(segs.size(), 2u);
    // The stored id is the recording id, "::" and the caller's id. This lets two recordings both
    // use "s1" without a clash.
    EXPECT_EQ(segs[0].id, a + "::s1");
    EXPECT_EQ(segs[0].source, "realtime");
    EXPECT_EQ(segs[1].recording_id, a);
    EXPECT_EQ(segs[1].source, "Audio");
    // The view carries neither the recording id nor the creation time; the caller already knows
    // which recording it asked for.
    EXPECT_EQ(segment_view_json(segs[0]).dump(),
              R"({"id":")" + a + R"(::s1","text":"first","start_ms":100,"end_ms":400,"speaker":"S1",)"
              R"("source":"realtime","translation":"premier"})");

    // Same caller id in another recording is a different stored row.
    ASSERT_TRUE(TranscriptSegmentRepository::replace_for_recording(pool(), b, {seg("s1", "other", 0)}).has_value());

    struct Case {
        const char* name;
        std::string recording;
        std::vector<TranscriptSegmentRow> rows;
    };
    // The first case breaks on its second row, after the old rows would have been replaced and one
    // new row stored. The second names a recording that does not exist, so its segment would have
    // no parent.
    const Case failing[] = {
        {"duplicate ids", a, {seg("d", "x", 0), seg("d", "y", 1)}},
        {"unknown recording", "recording-none", {seg("z", "x", 0)}},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        auto r = TranscriptSegmentRepository::replace_for_recording(pool(), c.recording, c.rows);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::Database);
        // Recording a still has its two earlier segments, so the removal of old rows is undone
        // together with the failed insert.
        EXPECT_EQ(TranscriptSegmentRepository::list_for_recording(pool(), a)->size(), 2u);
        // Two rows of a plus one of b make 3; a partial write from either case would change the
        // sum.
        EXPECT_EQ(fx.count("SELECT COUNT(*) FROM transcript_segments"), 3);
    }

    // Editing works on the stored id and returns the number of rows changed, so the bare caller id
    // matches 0.
    EXPECT_EQ(*TranscriptSegmentRepository::update_text(pool(), a + "::s1", "edited"), 1);
    EXPECT_EQ(*TranscriptSegmentRepository::update_text(pool(), "s1", "edited"), 0);

    // An empty list is valid input and clears the recording's segments.
    ASSERT_TRUE(TranscriptSegmentRepository::replace_for_recording(pool(), a, {}).has_value());
    EXPECT_TRUE(TranscriptSegmentRepository::list_for_recording(pool(), a)->empty());
}

TEST_F(Repo, SearchTakesTheQueryAsPlainText) {
    // The texts hold the characters that SQL's LIKE treats specially, namely percent and
    // underscore, plus a backslash, which is a common escape character. The doubled backslash in
    // C++ is a single one in the database.
    fx.exec("INSERT INTO recordings (id, title, created_at, updated_at) VALUES "
            "('old', 'Old', '2026-01-01T00:00:00+00:00', 'x'), ('new', 'New', '2026-02-01T00:00:00+00:00', 'x');"
            "INSERT INTO transcript_segments (id, recording_id, text, start_ms, created_at) VALUES "
            "('o1', 'old', 'xabcx', 10, 'x'), ('n2', 'new', 'ABC later', 20, 'x'), ('n1', 'new', 'abc', 5, 'x'),"
            "('p', 'old', '100% sure', 30, 'x'), ('u', 'old', 'a_c literal', 40, 'x'), ('b', 'old', 'c:\\dir', 50, 'x')");
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"abc", {"n1", "n2", "o1"}},
        {"a_c", {"u"}},
        {"100%", {"p"}},
        {"%", {"p"}},
        {"\\", {"b"}},
        {"nothing here", {}},
        {"", {"n1", "n2", "o1", "p", "u", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto hits = TranscriptSegmentRepository::search(pool(), c.query);
        ASSERT_TRUE(hits.has_value()) << hits.error().message;
        std::vector<std::string> ids;
        for (auto& h : *hits) ids.push_back(h.id);
        EXPECT_EQ(ids, c.ids);
    }
    auto hit = (*TranscriptSegmentRepository::search(pool(), "xabcx"))[0];
    EXPECT_EQ(search_hit_json(hit).dump(),
              R"({"id":"o1","recording_id":"old","title":"Old","text":"xabcx","start_ms":10})");
}

TEST_F(Repo, TransactionStatementsOfImportMergeAndRetranscription) {
    // A whole number of seconds, so the value read back from its text form can be compared for
    // equality.
    auto created = DateTimeUtc{std::chrono::seconds{1'784'000'000}};
    {
        // The block ends the transaction before the next one begins.
        auto tx = Transaction::begin(pool());
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(RecordingRepository::insert_imported(*tx, "imp", "Imported", created, created, 5000, "/f").has_value());
        ASSERT_TRUE(TranscriptSegmentRepository::insert_imported_segment(*tx, "i1", "imp", "one", 0, std::nullopt, created)
                        .has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    {
        // Dropped without commit: nothing stays.
        auto tx = Transaction::begin(pool());
        ASSERT_TRUE(RecordingRepository::insert_imported(*tx, "gone", "G", created, created, 1, "/g").has_value());
    }
    EXPECT_FALSE(RecordingRepository::get(pool(), "gone")->has_value());
    auto imp = **RecordingRepository::get(pool(), "imp");
    // An imported recording starts as "pending", unlike one made with create, and is completed
    // further down.
    EXPECT_EQ(imp.status, "pending");
    EXPECT_EQ(imp.source, "import");
    EXPECT_EQ(imp.created_at, created);
    {
        auto tx = Transaction::begin(pool());
        ASSERT_TRUE(TranscriptSegmentRepository::insert_offline_segment(*tx, "o1", "imp", "off", 0, 10, "S", created)
                        .has_value());
        // One row is deleted although the recording has two segments: the imported "i1" is not
        // counted as offline.
        EXPECT_EQ(*TranscriptSegmentRepository::delete_offline_segments(*tx, "imp"), 1);
        ASSERT_TRUE(TranscriptSegmentRepository::insert_offline_segment(*tx, "o2", "imp", "off2", 0, 10, std::nullopt,
                                                                        created)
                        .has_value());
        // Changes the duration from 5000 to 7000 and the status to "completed", in the same
        // transaction as the new segments, so readers do not see one without the other.
        ASSERT_TRUE(RecordingRepository::complete_offline(*tx, 7000, created, "imp").has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    auto done = **RecordingRepository::get_with_segments(pool(), "imp");
    EXPECT_EQ(done.recording.status, "completed");
    EXPECT_EQ(done.recording.duration_ms, 7000);
    ASSERT_EQ(done.segments.size(), 2u) << "the imported segment stays, the offline one is replaced";
    {
        auto tx = Transaction::begin(pool());
        // The null argument is the engine and "zh" the language; both are read back below.
        ASSERT_TRUE(RecordingRepository::insert_merged(*tx, "m", "Merged", created, created, 9, "/a.wav", "/m",
                                                       std::nullopt, "zh")
                        .has_value());
        ASSERT_TRUE(TranscriptSegmentRepository::insert_marker_segment(*tx, "mk", "m", "--", 0, 0, "realtime", created)
                        .has_value());
        auto copy = done.segments[0];
        // The copy gets its own id, apart from the row it was taken from, and its recording_id has
        // to name the merged recording, because insert_segment receives no separate recording
        // argument.
        copy.id = "segment-copy";
        copy.recording_id = "m";
        ASSERT_TRUE(TranscriptSegmentRepository::insert_segment(*tx, copy).has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    auto merged = **RecordingRepository::get_with_segments(pool(), "m");
    EXPECT_EQ(merged.recording.language, "zh");
    EXPECT_FALSE(merged.recording.asr_engine.has_value());
    // The marker and the copied segment make 2, so the copy was stored under "m" and not under its
    // first recording.
    EXPECT_EQ(merged.segments.size(), 2u);
}

TEST_F(Repo, UndecodableColumnFailsNamingIt) {
    // Written by SQL, because the repository takes its times as date values and could not store
    // this text.
    fx.exec("INSERT INTO recordings (id, title, created_at, updated_at) VALUES ('r', 't', 'yesterday', 'x')");
    auto r = RecordingRepository::get(pool(), "r");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("\"created_at\""), std::string::npos) << r.error().message;
}

TEST_F(Repo, SettingsUpsertDeleteAndExportFolder) {
    EXPECT_FALSE(SettingRepository::get(pool(), "a")->has_value());
    // Setting the same key twice replaces the value: "2" is read back and one row remains.
    ASSERT_TRUE(SettingRepository::set(pool(), "a", "1").has_value());
    ASSERT_TRUE(SettingRepository::set(pool(), "a", "2").has_value());
    EXPECT_EQ(**SettingRepository::get(pool(), "a"), "2");
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM settings WHERE key = 'a'"), 1);

    ASSERT_TRUE(SettingRepository::set(pool(), "empty", "").has_value());
    auto empty = SettingRepository::get(pool(), "empty");
    // An empty value is present and differs from a missing key, which gives an empty optional.
    ASSERT_TRUE(empty->has_value());
    EXPECT_EQ(**empty, "");

    // Removing a key that was not stored succeeds, so callers need not look first.
    ASSERT_TRUE(SettingRepository::remove(pool(), "never-there").has_value());
    ASSERT_TRUE(SettingRepository::remove(pool(), "a").has_value());
    EXPECT_FALSE(SettingRepository::get(pool(), "a")->has_value());
    EXPECT_EQ(SettingRepository::list_all(pool())->size(), 1u);

    EXPECT_FALSE(SettingRepository::get_export_default_dir(pool())->has_value());
    // A folder of blanks is stored as given but reads as if none had been chosen.
    ASSERT_TRUE(SettingRepository::set(pool(), settings_keys::EXPORT_DEFAULT_DIR, "   ").has_value());
    EXPECT_FALSE(SettingRepository::get_export_default_dir(pool())->has_value());
    ASSERT_TRUE(SettingRepository::set(pool(), settings_keys::EXPORT_DEFAULT_DIR, "/home/u/Exports").has_value());
    EXPECT_EQ(**SettingRepository::get_export_default_dir(pool()), "/home/u/Exports");
}

TEST_F(Repo, CredentialsAreSealedAtRest) {
    test::KeyFileVault vault(fx.dir / "config");
    // The sealing checks below mean nothing without a working vault, so the case stops here if
    // there is none.
    ASSERT_TRUE(vault.installed());

    const std::string secret = "sk-very-secret-4711";
    ASSERT_TRUE(SettingRepository::set(pool(), settings_keys::TRANSCRIPT_API_KEY, secret).has_value());
    // The same secret sits inside a JSON text, so the scan of the file also covers a credential
    // wrapped in a larger value.
    ASSERT_TRUE(SettingRepository::set(pool(), settings_keys::SUMMARY_API_CONFIG,
                                       R"({"api_key":"sk-very-secret-4711"})")
                    .has_value());
    EXPECT_EQ(**SettingRepository::get(pool(), settings_keys::TRANSCRIPT_API_KEY), secret);

    // A clear value left by an earlier store is still read.
    fx.exec("INSERT INTO settings (key, value) VALUES ('model.api_key', 'legacy-clear')");
    EXPECT_EQ(**SettingRepository::get(pool(), settings_keys::MODEL_API_KEY), "legacy-clear");

    // Run before the raw read so that the values are looked for in the main file and not missed in
    // a side file. Finding the seal prefix below confirms that they arrived there; without it, the
    // absence of the secret would prove little.
    db->cleanup();
    std::ifstream f(fx.file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(bytes.find(secret), std::string::npos);
    EXPECT_NE(bytes.find("qlsealed:v1:"), std::string::npos);

    // A tampered sealed value reads as an error, never as other text.
    auto reopened = DatabaseManager::open(fx.env);
    ASSERT_TRUE(reopened.has_value());
    db.emplace(std::move(*reopened));
    // Swaps the character before the last: A becomes B and anything else becomes A, so "...xAz"
    // turns into "...xBz". The value keeps its length and prefix and still looks sealed, so the
    // error has to come from opening it.
    fx.exec("UPDATE settings SET value = substr(value, 1, length(value) - 2) || "
            "CASE WHEN substr(value, -2, 1) = 'A' THEN 'B' ELSE 'A' END || substr(value, -1) "
            "WHERE key = 'transcript.api_key'");
    auto tampered = SettingRepository::get(pool(), settings_keys::TRANSCRIPT_API_KEY);
    ASSERT_FALSE(tampered.has_value());
    // The message may reach a log, so it must not carry the clear text.
    EXPECT_EQ(tampered.error().message.find(secret), std::string::npos);
    auto listed = SettingRepository::list_all(pool());
    ASSERT_TRUE(listed.has_value());
    std::set<std::string> keys;
    for (auto& s : *listed) keys.insert(s.key);
    // Listing leaves out the entry that cannot be opened and still returns the other two, so one
    // damaged value does not hide the rest.
    EXPECT_EQ(keys, (std::set<std::string>{"summary.api_config", "model.api_key"}));
}

TEST_F(Repo, EightWritersOfDifferentRecordingsLoseNothing) {
    constexpr int THREADS = 8;
    std::vector<std::string> ids;
    // Created before the threads start; from then on the list is only read, so it needs no lock.
    for (int t = 0; t < THREADS; ++t) ids.push_back(create("w" + std::to_string(t)));
    std::atomic<int> errors{0};
    // Each thread writes its own element, and the main thread reads them after the joins, so plain
    // integers are enough.
    std::vector<std::int64_t> written(THREADS, 0);
    auto until = std::chrono::steady_clock::now() + 5s;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The index is captured by value, since the loop variable changes while the thread runs.
        threads.emplace_back([&, t] {
            std::vector<TranscriptSegmentRow> rows;
            while (std::chrono::steady_clock::now() < until) {
                // The list grows by one per round and is stored again as a whole. The third round
                // writes s0, s1 and s2 with starts 0, 1 and 2.
                rows.push_back(seg("s" + std::to_string(rows.size()), "text", static_cast<std::int64_t>(rows.size())));
                auto r = TranscriptSegmentRepository::replace_for_recording(pool(), ids[t], rows);
                if (!r) {
                    ADD_FAILURE() << r.error().message;
                    ++errors;
                    return;
                }
                // Updated after a successful write, so it holds the size of the last list known to
                // be stored.
                written[t] = static_cast<std::int64_t>(rows.size());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);
    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE(t);
        // Shows that no writer was shut out for the whole five seconds.
        EXPECT_GT(written[t], 0);
        // The row count must equal the last successful write: fewer would be a lost update, more
        // would be rows left from another write.
        EXPECT_EQ(static_cast<std::int64_t>(TranscriptSegmentRepository::list_for_recording(pool(), ids[t])->size()),
                  written[t]);
    }
}

}  // namespace
}  // namespace ql::database
