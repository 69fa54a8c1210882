/*
 * Runs api_save_transcript against a real database file and checks how the page's lines become a
 * recording with segments. A save with a folder path looks for a stored recording of that folder
 * and updates it, otherwise it creates a new row; the tests follow title, duration, creation date
 * and segments through both routes. Durations come from metadata.json when it is readable, and
 * from the largest line end otherwise. Results are read back through the history commands or by
 * direct SQL, so both the replies and the stored rows are covered. The last test joins the row
 * written at stop with the page's later save.
 */
#include <fstream>

#include "history/save_transcript.h"
#include "history_fixture.h"
#include "database/repositories/recording.h"
#include "recording/history_write.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct SaveTranscript : test::HistoryTest {
    fs::path folder() {
        fs::path f = fx.dir / "meetings" / "2025-03-01 Weekly";
        fs::create_directories(f);
        return f;
    }
    void write_metadata(const fs::path& f, const std::string& text) { std::ofstream(f / "metadata.json") << text; }
    // The default folder_path is sent as an explicit JSON null, not left out, and means a
    // recording without a folder.
    json save(const std::string& title, json lines, json folder_path = nullptr) {
        return ok_json("api_save_transcript",
                       {{"recordingTitle", title}, {"segments", std::move(lines)}, {"folderPath", folder_path}});
    }
    // Reads the first column of the first row over a connection of its own, so it sees only what
    // the command has committed. The query must yield a row. SQL NULL comes back as the text
    // "NULL", which keeps it distinct from an empty string.
    std::string text_of(const std::string& sql) {
        auto conn = database::Connection::open(fx.file, {});
        auto stmt = conn->prepare(sql);
        EXPECT_TRUE(stmt.has_value() && *stmt->step());
        return stmt->is_null(0) ? "NULL" : stmt->text(0);
    }
    // The duration of 111 is a marker: no test derives it from lines or metadata, so finding it
    // later proves that the duration was not touched. Values are pasted into the SQL, so they must
    // not contain single quotes.
    void add_recording(const std::string& id, const std::string& title, const std::string& folder,
                       const std::string& created) {
        fx.exec("INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, folder_path) VALUES ('" + id +
                "', '" + title + "', '" + created + "', '" + created + "', 111, '" + folder + "')");
    }
};

// A page reloaded during a recording saves only the lines it saw since: the lines stored before
// them stay; a page that saw the whole recording replaces what is stored.
TEST_F(SaveTranscript, APageThatMissedTheStartKeepsTheEarlierLines) {
    const std::string at = folder().string();
    auto line = [](const char* text, int start, int end) {
        return json{{"id", ""}, {"text", text}, {"start_ms", start}, {"end_ms", end}};
    };
    const std::string id = save("Weekly", {line("one", 0, 1000), line("two", 2000, 3000), line("three", 5000, 6000)}, at)["recording_id"];
    // The page's first line starts at 4900. "one" ends at 1000 and "two" at 3000, so both stay,
    // while the stored "three" (5000 to 6000) lies in the range the page did see and gives way to
    // the page's wording.
    EXPECT_EQ(save("Weekly", {line("three, as the page saw it", 4900, 6100)}, at)["recording_id"], id);
    auto texts = [&] {
        std::vector<std::string> out;
        const json rec = ok_json("api_get_recording", {{"recordingId", id}});
        for (const auto& s : rec["segments"]) out.push_back(s["text"]);
        return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two", "three, as the page saw it"}));
    // A first line at 0 leaves no room for earlier lines, so all three stored segments are
    // replaced.
    save("Weekly", {line("all of it", 0, 6000)}, at);
    EXPECT_EQ(texts(), (std::vector<std::string>{"all of it"}));
}

TEST_F(SaveTranscript, CreatesARecordingFromThePageLines) {
    // The three lines cover the accepted forms: an object with an empty id, an object with a null
    // field, an unknown key and no start, and a positional array. The extra authToken argument
    // does not disturb the save.
    auto reply = ok("api_save_transcript",
                    {{"recordingTitle", "Weekly"},
                     {"segments",
                      {{{"id", ""}, {"text", "hi"}, {"start_ms", 250}, {"end_ms", 1500}, {"timestamp", "00:00"}},
                       {{"id", "p2"}, {"text", "x"}, {"end_ms", 3000}, {"source", "offline_asr"}, {"speaker", nullptr},
                        {"unknown", true}},
                       json::array({"p3", "array form", nullptr, nullptr, 10, nullptr, nullptr, "S1", nullptr, "t"})}},
                     {"authToken", "secret-token"}});
    auto j = json::parse(reply);
    std::string id = j["recording_id"];
    // The reply is compared as text, which also fixes its key order.
    EXPECT_EQ(reply, R"({"message":"Transcript saved successfully","recording_id":")" + id + R"(","status":"success"})");
    EXPECT_TRUE(id.starts_with("recording-"));

    auto rec = ok_json("api_get_recording", {{"recordingId", id}});
    EXPECT_EQ(rec["title"], "Weekly");
    EXPECT_EQ(rec["folder_path"], nullptr);
    EXPECT_EQ(rec["source"], "realtime");
    EXPECT_EQ(rec["status"], "completed");
    EXPECT_EQ(rec["duration_ms"], 3000) << "the largest end without a metadata file";
    const auto& segs = rec["segments"];
    ASSERT_EQ(segs.size(), 3u);
    // Segments come back in start order, not in the order sent: p2 has no start and is first,
    // while the line sent first starts at 250 and is last. Each stored id is the page's id behind
    // the recording's id and "::".
    EXPECT_EQ(segs[0]["id"], id + "::p2");
    EXPECT_EQ(segs[0]["source"], "offline_asr");
    EXPECT_EQ(segs[1]["id"], id + "::p3");
    EXPECT_EQ(segs[1]["speaker"], "S1");
    EXPECT_EQ(segs[1]["translation"], "t");
    std::string generated = segs[2]["id"];
    // An empty id is replaced by a generated one. The 2 counts the "::" separator, and 36
    // characters follow "segment-".
    EXPECT_EQ(generated.size(), id.size() + 2 + std::string("segment-").size() + 36);
    EXPECT_TRUE(generated.starts_with(id + "::segment-"));
    EXPECT_EQ(segs[2]["source"], "realtime") << "a line without source takes the column default";
    EXPECT_EQ(segs[2]["translation"], "");
    EXPECT_EQ(segs[2]["start_ms"], 250);
}

TEST_F(SaveTranscript, UnreadableLinesWriteNothing) {
    // Each entry breaks one rule: a fractional start, a second line without text, a floating-point
    // end, an array that is too short, a bare string, and a numeric id. The value 1e3 equals 1000
    // but is a double, and that type alone gets it refused.
    const json bad_lines[] = {
        {{{"id", "a"}, {"text", "x"}, {"start_ms", 1.5}}},
        {{{"id", "a"}, {"text", "ok"}}, {{"id", "b"}}},
        {{{"id", "a"}, {"text", "x"}, {"end_ms", 1e3}}},
        json::array({json::array({"a", "x"})}),
        {"just text"},
        {{{"id", 7}, {"text", "x"}}},
    };
    for (const auto& lines : bad_lines) {
        SCOPED_TRACE(lines.dump());
        auto e = err("api_save_transcript", {{"recordingTitle", "t"}, {"segments", lines}});
        EXPECT_TRUE(e.starts_with("Invalid transcript data format: ")) << e;
        EXPECT_TRUE(e.ends_with(". Please check the data structure.")) << e;
    }
    // The second case begins with a valid line, so a count of 0 shows that one bad line rejects
    // the whole list before a recording is created.
    EXPECT_EQ(fx.count("SELECT count(*) FROM recordings"), 0);
    // Missing segments and segments that are not an array are errors too, unlike an empty array,
    // which is accepted.
    EXPECT_FALSE(err("api_save_transcript", {{"recordingTitle", "t"}}).empty());
    EXPECT_FALSE(err("api_save_transcript", {{"recordingTitle", "t"}, {"segments", "x"}}).empty());
}

TEST_F(SaveTranscript, ReusesTheNewestRecordingOfTheFolder) {
    auto f = folder();
    // Both rows share the folder and differ by an hour in created_at, which decides which one is
    // reused.
    add_recording("older", "A", f.string(), "2025-03-01T09:00:00+00:00");
    add_recording("newer", "B", f.string(), "2025-03-01T10:00:00+00:00");
    // 0.75 seconds become 750 ms and must beat the 9000 ms end of the line saved next.
    write_metadata(f, R"({"meeting_name":"m","duration_seconds":0.75})");

    auto j = save("Renamed", {{{"id", "1"}, {"text", "one"}, {"end_ms", 9000}}}, f.string());
    EXPECT_EQ(j["recording_id"], "newer");
    EXPECT_EQ(text_of("SELECT title FROM recordings WHERE id = 'newer'"), "Renamed");
    EXPECT_EQ(text_of("SELECT title FROM recordings WHERE id = 'older'"), "A");
    EXPECT_EQ(fx.count("SELECT duration_ms FROM recordings WHERE id = 'newer'"), 750) << "metadata wins over lines";

    // A second call replaces the first call's segments on the same row.
    write_metadata(f, "not json");
    // With unreadable metadata the duration falls back to the lines. Line "3" has no end and is
    // passed over, so 4000 from line "2" is the largest.
    j = save("Again", {{{"id", "2"}, {"text", "two"}, {"end_ms", 4000}}, {{"id", "3"}, {"text", "three"}}}, f.string());
    EXPECT_EQ(j["recording_id"], "newer");
    EXPECT_EQ(fx.count("SELECT count(*) FROM transcript_segments WHERE recording_id = 'newer'"), 2);
    EXPECT_EQ(fx.count("SELECT count(*) FROM transcript_segments WHERE id = 'newer::1'"), 0);
    EXPECT_EQ(fx.count("SELECT duration_ms FROM recordings WHERE id = 'newer'"), 4000);
    // Still the two rows inserted at the start: neither save created a third.
    EXPECT_EQ(fx.count("SELECT count(*) FROM recordings"), 2);
}

// The page's save after a stop creates the folder's row dated from the recording's start, as
// metadata.json has it; a folder without a readable start gets the moment of the save.
TEST_F(SaveTranscript, ANewRowOfAFolderIsDatedFromTheRecordingsStart) {
    auto f = folder();
    // The start carries milliseconds and an offset, and is expected back character for character.
    write_metadata(f, R"({"created_at":"2025-03-01T09:30:00.250+00:00","duration_seconds":5})");
    auto j = save("Weekly", {{{"id", "1"}, {"text", "one"}}}, f.string());
    EXPECT_EQ(text_of("SELECT created_at FROM recordings WHERE id = '" + j["recording_id"].get<std::string>() + "'"),
              "2025-03-01T09:30:00.250+00:00");

    auto g = fx.dir / "meetings" / "no start";
    fs::create_directories(g);
    write_metadata(g, R"({"created_at":"yesterday"})");
    // Taken before the save, so the row's date cannot be earlier. The comparison is between texts,
    // which works because dates in one fixed UTC format sort in time order.
    const auto before = database::format_date_time_utc(database::now_utc());
    j = save("Other", {{{"id", "2"}, {"text", "two"}}}, g.string());
    EXPECT_GE(text_of("SELECT created_at FROM recordings WHERE id = '" + j["recording_id"].get<std::string>() + "'"),
              before);
}

TEST_F(SaveTranscript, ASegmentFailureLeavesEverythingAsItWas) {
    auto f = folder();
    add_recording("kept", "Old title", f.string(), "2025-03-01T09:00:00+00:00");
    fx.exec("INSERT INTO transcript_segments (id, recording_id, text, start_ms, created_at) VALUES "
            "('kept::x', 'kept', 'old line', 0, '2025-03-01T09:00:00+00:00')");
    // Both lines have the id "d" and would be stored under the same prefixed id, so the first
    // insert succeeds and the second fails. The failure therefore comes in the middle of the
    // writes, where only a rollback can restore the old state.
    const json colliding = {{{"id", "d"}, {"text", "a"}}, {{"id", "d"}, {"text", "b"}}};

    // Reused row: the title update ran before the failing insert and is undone with it.
    auto e = err("api_save_transcript", {{"recordingTitle", "New title"}, {"segments", colliding}, {"folderPath", f.string()}});
    EXPECT_TRUE(e.starts_with("Failed to save segments: ")) << e;
    EXPECT_EQ(text_of("SELECT title FROM recordings WHERE id = 'kept'"), "Old title");
    EXPECT_EQ(text_of("SELECT text FROM transcript_segments WHERE id = 'kept::x'"), "old line");
    // 111 is the value from add_recording, so the duration was not changed either.
    EXPECT_EQ(fx.count("SELECT duration_ms FROM recordings WHERE id = 'kept'"), 111);

    // New row: no empty recording is left behind.
    e = err("api_save_transcript", {{"recordingTitle", "Fresh"}, {"segments", colliding}});
    EXPECT_TRUE(e.starts_with("Failed to save segments: ")) << e;
    EXPECT_EQ(fx.count("SELECT count(*) FROM recordings"), 1);
}

TEST_F(SaveTranscript, AnEmptyListKeepsTheStoredSegments) {
    auto f = folder();
    add_recording("kept", "Old", f.string(), "2025-03-01T09:00:00+00:00");
    fx.exec("INSERT INTO transcript_segments (id, recording_id, text, start_ms, created_at) VALUES "
            "('kept::x', 'kept', 'stop line', 0, '2025-03-01T09:00:00+00:00')");
    write_metadata(f, R"({"duration_seconds":2})");
    // An empty list leaves the segments alone but is still a save: the title changes, and the
    // duration becomes 2000 from the 2 seconds in the metadata.
    EXPECT_EQ(save("New", json::array(), f.string())["recording_id"], "kept");
    EXPECT_EQ(text_of("SELECT title FROM recordings WHERE id = 'kept'"), "New");
    EXPECT_EQ(fx.count("SELECT duration_ms FROM recordings WHERE id = 'kept'"), 2000);
    EXPECT_EQ(fx.count("SELECT count(*) FROM transcript_segments WHERE recording_id = 'kept'"), 1);

    // Nothing to go by: the duration stays.
    fs::remove(f / "metadata.json");
    // With neither metadata nor line ends there is no new duration, so the 2000 from the previous
    // save must not be reset to zero or null.
    save("New", json::array(), f.string());
    EXPECT_EQ(fx.count("SELECT duration_ms FROM recordings WHERE id = 'kept'"), 2000);
}

TEST_F(SaveTranscript, AnEmptyFolderPathCreatesWithoutLookup) {
    auto f = folder();
    // This row also has an empty folder_path, so a lookup by "" would find it and overwrite an
    // unrelated recording.
    add_recording("other", "Other", "", "2025-03-01T09:00:00+00:00");
    auto j = save("T", {{{"id", "1"}, {"text", "x"}, {"end_ms", 1200}}}, "");
    EXPECT_NE(j["recording_id"], "other");
    // The empty path is stored as an empty string, whereas a save without a folderPath leaves the
    // column null.
    EXPECT_EQ(text_of("SELECT folder_path FROM recordings WHERE id = '" + j["recording_id"].get<std::string>() + "'"), "");
    EXPECT_EQ(fx.count("SELECT duration_ms FROM recordings WHERE folder_path = '' AND id != 'other'"), 1200);
}

TEST(MetadataDuration, SecondsBecomeTruncatedSaturatedMilliseconds) {
    test::TempDir dir;
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Fractions are cut toward zero: 1.9999 s gives 1999 and -0.0019 s gives -1, not -2. Products
    // outside the 64-bit range stop at its limits, also for the integer input whose multiplication
    // by 1000 would overflow. A number in quotes, a missing key, a non-object and broken JSON give
    // no value, which callers can tell apart from a real 0.
    const Case cases[] = {
        {R"({"duration_seconds":0.75})", 750},
        {R"({"duration_seconds":0})", 0},
        {R"({"duration_seconds":12})", 12000},
        {R"({"duration_seconds":1.9999})", 1999},
        {R"({"duration_seconds":-0.0019})", -1},
        {R"({"duration_seconds":1e300})", INT64_MAX},
        {R"({"duration_seconds":-1e300})", INT64_MIN},
        {R"({"duration_seconds":9223372036854775807})", INT64_MAX},
        {R"({"duration_seconds":"12"})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {R"([1])", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Opening the stream truncates the previous case's text, and the temporary closes at the
        // end of the statement, so the file is complete before it is read.
        std::ofstream(dir / "metadata.json") << c.text;
        EXPECT_EQ(metadata_duration_ms(dir.path().string()), c.ms);
    }
    EXPECT_EQ(metadata_duration_ms((dir / "missing").string()), std::nullopt);
}

// The row written at stop is the one the page's save reuses; every history view then
// shows the page's lines.
TEST_F(SaveTranscript, EndToEndAfterAStop) {
    auto f = folder();
    // Creates the folder's row with one raw line, which the page's save has to replace.
    recording::save_recording_to_history(app, f.string(), "2025-03-01 Weekly", 8000,
                                         {{.id = "seg_1", .text = "raw stop line", .audio_end_time = 0.9}});
    auto row = database::RecordingRepository::find_by_folder_path(pool(), f.string());
    ASSERT_TRUE(row.has_value() && row->has_value());
    // The id is copied before the save so that the later checks can prove the row stayed the same.
    auto stopped = std::optional<std::string>((*row)->id);

    auto j = save("Weekly sync",
                  {{{"id", "line-1"}, {"text", "Budget approved for Q3"}, {"start_ms", 0}, {"end_ms", 4000}},
                   {{"id", "line-2"}, {"text", "Kickoff next week"}, {"start_ms", 4000}, {"end_ms", 7000}}},
                  f.string());
    EXPECT_EQ(j["recording_id"], *stopped);

    auto list = ok_json("api_get_recordings", {{"authToken", nullptr}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Weekly sync");
    EXPECT_EQ(list[0]["folder_path"], f.string());
    auto rec = ok_json("api_get_recording", {{"recordingId", *stopped}});
    ASSERT_EQ(rec["segments"].size(), 2u);
    EXPECT_EQ(rec["segments"][0]["text"], "Budget approved for Q3");
    // 7000 is the largest end among the page's two lines.
    EXPECT_EQ(rec["duration_ms"], 7000);
    // Offset 1 with limit 1 is the second and last line, so nothing remains after it.
    auto page = ok_json("api_get_recording_segments", {{"recordingId", *stopped}, {"limit", 1}, {"offset", 1}});
    EXPECT_EQ(page["segments"][0]["id"], *stopped + "::line-2");
    EXPECT_EQ(page["has_more"], false);
    auto hits = ok_json("api_search_transcripts", {{"query", "kickoff"}})["results"];
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["title"], "Weekly sync");
    // The line stored at stop must be gone from search too, not only from the recording's own
    // view.
    EXPECT_EQ(ok_json("api_search_transcripts", {{"query", "raw stop"}})["results"].size(), 0u);
}

}  // namespace
}  // namespace ql::history
