// The history row of a stopped recording: number conversions, row contents, reuse of an
// existing row, and the failure lines, on a real migrated database.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "database/db_fixture.h"
#include "database/repositories/recording.h"
#include "recording/history_write.h"
#include "translation/translation_cache.h"

namespace ql::recording {
namespace {

using recording_files::TranscriptSegment;

TEST(HistoryNumbers, SecondsBecomeRoundedSaturatedMilliseconds) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        double seconds;
        std::int64_t ms;
    };
    // Halves round away from zero: 1.0625 s is exactly 1062.5 ms and gives 1063, and its negative
    // gives -1063. NaN becomes 0. 9.3e15 s would be 9.3e18 ms, above the 64-bit maximum of about
    // 9.22e18, so it is held at the maximum instead of overflowing.
    const Case cases[] = {
        {1.0625, 1063}, {-1.0625, -1063}, {12.3456, 12346}, {0.0, 0},
        {std::nan(""), 0}, {1e300, max}, {-1e300, min}, {9.3e15, max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(seconds_to_ms(c.seconds), c.ms);
    }

    auto ends = [](std::vector<double> values) {
        std::vector<TranscriptSegment> segments;
        for (double v : values) segments.push_back({.audio_end_time = v});
        return transcript_duration_ms(segments);
    };
    // The duration is the largest end time, not the last one: 12.3456 s wins over the later 5.0
    // and the NaN is passed over.
    EXPECT_EQ(ends({2.0, 12.3456, std::nan(""), 5.0}), 12346);
    EXPECT_EQ(ends({12.5}), 12500);
    EXPECT_EQ(ends({}), std::nullopt);
    // Without an end time above zero the duration is unknown, which is nullopt and not 0.
    EXPECT_EQ(ends({0.0, -1.0, std::nan("")}), std::nullopt);
}

TEST(HistoryNumbers, SegmentRowsTakeIdEndAndTranslationRules) {
    // An empty id is replaced by "seg_" and the sequence id, an end time of 0.0 means no end, and
    // the text keeps its outer spaces.
    auto row = history_row({.id = "", .text = "  keep spaces ", .audio_start_time = 1.0625, .audio_end_time = 0.0,
                            .sequence_id = 17},
                           "rec-1", std::nullopt);
    EXPECT_EQ(row.id, "seg_17");
    EXPECT_EQ(row.recording_id, "rec-1");
    EXPECT_EQ(row.text, "  keep spaces ");
    EXPECT_EQ(row.start_ms, 1063);
    EXPECT_EQ(row.end_ms, std::nullopt);
    EXPECT_EQ(row.speaker, std::nullopt);
    EXPECT_EQ(row.source, "realtime");
    EXPECT_EQ(row.translation, "");

    // The segment's own translation wins; the cached one fills in only when that is empty, and
    // with neither the field is an empty string.
    EXPECT_EQ(history_row({.id = "a", .translation = "own"}, "r", "cached").translation, "own");
    EXPECT_EQ(history_row({.id = "a"}, "r", "cached").translation, "cached");
    // NaN counts as no end here, although seconds_to_ms alone would turn it into 0.
    EXPECT_EQ(history_row({.id = "a", .audio_end_time = std::nan("")}, "r", std::nullopt).end_ms, std::nullopt);
    EXPECT_EQ(history_row({.id = "a", .audio_end_time = 2.0}, "r", std::nullopt).end_ms, 2000);
}

// Gives each test its own database and an AppHandle that manages it, which is where
// save_recording_to_history finds the database. The helpers read the stored rows back through the
// repositories.
class HistoryWrite : public ::testing::Test {
protected:
    void SetUp() override {
        auto m = database::DatabaseManager::open(db.env);
        ASSERT_TRUE(m.has_value()) << m.error().message;
        state = std::make_shared<database::AppState>(database::AppState{std::move(*m)});
        ASSERT_TRUE(app.state().manage(state));
        // The translation cache is shared across the process, so it is emptied before and after
        // each test; an entry left for a sequence id could otherwise fill a translation in another
        // test.
        translation::clear_translation_cache();
    }
    void TearDown() override {
        translation::clear_translation_cache();
        state->db.cleanup();
    }
    const database::ConnectionPool& pool() { return state->db.pool(); }
    // A failed query fails the test and then looks like a missing row to the caller.
    std::optional<database::Recording> row_for(const std::string& folder) {
        auto found = database::RecordingRepository::find_by_folder_path(pool(), folder);
        EXPECT_TRUE(found.has_value());
        return found ? *found : std::nullopt;
    }
    std::vector<database::TranscriptSegmentRow> segments_of(const std::string& id) {
        auto rows = database::TranscriptSegmentRepository::list_for_recording(pool(), id);
        EXPECT_TRUE(rows.has_value());
        return rows ? *rows : std::vector<database::TranscriptSegmentRow>{};
    }
    // The rows share the folder /m/Weekly and carry a title of "Old" plus the id and a duration of
    // 111, values the saving calls do not pass, so an overwrite would show.
    void add_row(const std::string& id, const std::string& created) {
        db.exec("INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, folder_path) VALUES ('" + id +
                "', 'Old " + id + "', '" + created + "', '" + created + "', 111, '/m/Weekly')");
    }

    test::DbFixture db;
    std::shared_ptr<database::AppState> state;
    dispatch::AppHandle app;
};

TEST_F(HistoryWrite, CreatesTheRowWithTheLiveTranscript) {
    // The cache is keyed by sequence id. 17 matches the first segment, which has no translation;
    // the second brings its own.
    translation::cache_translation(17, "cached seventeen");
    log::Capture logs;
    save_recording_to_history(app, "/m/Weekly", "Weekly", 12346,
                              {{.id = "", .text = "first", .audio_start_time = 1.0625, .audio_end_time = 0.0,
                                .sequence_id = 17},
                               {.id = "seg_18", .text = "second", .audio_start_time = 3.0, .audio_end_time = 4.0,
                                .sequence_id = 18, .translation = "own"}});
    auto row = row_for("/m/Weekly");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->id.starts_with("recording-"));
    EXPECT_EQ(row->title, "Weekly");
    EXPECT_EQ(row->duration_ms, 12346);
    EXPECT_EQ(row->source, "realtime");
    EXPECT_EQ(row->status, "completed");
    EXPECT_EQ(row->audio_path, std::nullopt);
    const auto segments = segments_of(row->id);
    ASSERT_EQ(segments.size(), 2u);
    // The stored id puts the row's id in front, because an id such as seg_17 can turn up again in
    // another recording.
    EXPECT_EQ(segments[0].id, row->id + "::seg_17");
    EXPECT_EQ(segments[0].start_ms, 1063);
    EXPECT_EQ(segments[0].end_ms, std::nullopt);
    EXPECT_EQ(segments[0].translation, "cached seventeen");
    EXPECT_EQ(segments[1].translation, "own");
    EXPECT_TRUE(logs.contains("💾 停止录音：历史记录已写库 recording_id=" + row->id + " segments=2"));
}

TEST_F(HistoryWrite, TheNewestRowOfTheFolderIsReusedUnchanged) {
    add_row("recording-old", "2025-01-01T00:00:00+00:00");
    add_row("recording-new", "2025-02-01T00:00:00+00:00");
    // Title and duration differ from the stored ones on purpose: the reused row must keep its own,
    // and only its segments are written.
    save_recording_to_history(app, "/m/Weekly", "Other title", 999, {{.id = "a", .text = "live line"}});
    auto all = database::RecordingRepository::list_all(pool());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 2u);
    auto row = row_for("/m/Weekly");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, "recording-new");
    EXPECT_EQ(row->title, "Old recording-new");
    EXPECT_EQ(row->duration_ms, 111);
    ASSERT_EQ(segments_of("recording-new").size(), 1u);
    EXPECT_TRUE(segments_of("recording-old").empty());
}

// The page may already have saved its merged transcript into the reused row.
TEST_F(HistoryWrite, AnEmptyLiveTranscriptKeepsTheSegmentsOfAReusedRow) {
    add_row("recording-saved", "2025-02-01T00:00:00+00:00");
    ASSERT_TRUE(database::TranscriptSegmentRepository::replace_for_recording(
                    pool(), "recording-saved", {{.id = "p1", .text = "merged", .created_at = database::now_utc()}})
                    .has_value());
    // An empty list has to skip the replacement, which would otherwise delete the stored segment
    // p1.
    save_recording_to_history(app, "/m/Weekly", "Weekly", std::nullopt, {});
    EXPECT_EQ(segments_of("recording-saved").size(), 1u);

    // A new row with an empty transcript is still created.
    save_recording_to_history(app, "/m/Fresh", "Fresh", std::nullopt, {});
    auto fresh = row_for("/m/Fresh");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->duration_ms, std::nullopt);
}

TEST_F(HistoryWrite, FailuresAreLoggedOnceAndEndTheWrite) {
    struct Case {
        const char* name;
        const char* trigger;
        const char* line;
    };
    const Case cases[] = {
        {"insert of the row", "BEFORE INSERT ON recordings", "停止录音写历史库失败（create_recording）: "},
        {"insert of a segment", "BEFORE INSERT ON transcript_segments", "停止录音写历史库失败（replace_segments）: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The SQLite trigger aborts the matching insert with the message "refused". In the second
        // case the recording row goes in and only its segment is turned down, which reaches the
        // later failure line.
        db.exec(std::string("CREATE TRIGGER refuse ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        log::Capture logs;
        // A folder per case keeps a row left by one case from being reused by the next.
        save_recording_to_history(app, std::string("/m/") + c.name, "T", 1, {{.id = "a", .text = "x"}});
        int lines = 0;
        for (const auto& l : logs.lines())
            if (l.message.starts_with(c.line)) {
                ++lines;
                EXPECT_EQ(l.level, log::Level::Error);
                EXPECT_NE(l.message.find("refused"), std::string::npos) << l.message;
            }
        EXPECT_EQ(lines, 1);
        // The success line starts with this symbol, so a failed write must not be reported as
        // saved as well.
        EXPECT_FALSE(logs.contains("💾"));
        // Both cases use the same trigger name, so the next CREATE TRIGGER would fail if this one
        // stayed.
        db.exec("DROP TRIGGER refuse");
    }
}

TEST(HistoryWriteWithoutDatabase, IsSkippedWithAnErrorLine) {
    // This handle has no AppState managed, so there is no database to write to; the call must log
    // the error and return normally.
    dispatch::AppHandle app;
    log::Capture logs;
    save_recording_to_history(app, "/m/x", "x", std::nullopt, {});
    EXPECT_TRUE(logs.contains("停止录音写历史库失败"));
}

}  // namespace
}  // namespace ql::recording
