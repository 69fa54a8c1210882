// The saving stage against a real database and meeting folder: which rows it replaces, the
// records it makes, a failed insert, a folder that refuses the result files.
#include <gtest/gtest.h>

#include <fstream>

#include "common/log.h"
#include "database/repositories/transcript_segment.h"
#include "retranscription_fixture.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Every test works on recording "m" and its folder, both set up afresh here. The helpers read the
// rows back through the repositories, so the checks see what the database holds and not what the
// save reports.
struct RetranscriptionSaving : test::RetranscriptionTest {
    fs::path dir;
    void SetUp() override {
        RetranscriptionTest::SetUp();
        dir = folder("m");
        add_recording("m", dir, 5'000);
    }
    // Runs the stage with fixed model, language and one warning "w". The probed length goes to
    // both the progress tracker and the request, the decoded length to the request alone; giving
    // them different values shows which one ends up where.
    Result<RetranscriptionOutcome> save(std::vector<RecognizedPiece> pieces, double probed = 10.0,
                                        double decoded = 10.0) {
        const auto start = runtime::system_clock().now();
        JobEvents job{app.events(), "m", std::make_shared<ProgressTracker>(start, probed, 0.35, 0.5)};
        return save_retranscription(app, job,
                                    {dir, dir / "audio.wav", probed, decoded, "sense-voice", "zh", start,
                                     std::move(pieces), {"w"}});
    }
    std::vector<database::TranscriptSegmentRow> rows() {
        return database::TranscriptSegmentRepository::list_for_recording(pool(), "m").value();
    }
    // The first value() unwraps the outcome of the read, the second the row itself, which may be
    // absent.
    database::Recording recording() { return database::RecordingRepository::get(pool(), "m").value().value(); }
    // Commits before it returns, so the save that follows sees the change. It returns void because
    // the ASSERT macros need that; a failed one leaves this helper only, and the calling test runs
    // on.
    void exec(const std::string& sql) {
        auto tx = database::Transaction::begin(pool());
        ASSERT_TRUE(tx);
        ASSERT_TRUE((*tx)->execute(sql)) << sql;
        ASSERT_TRUE(tx->commit());
    }
    // Turns each row into "source:text", with "?" for a null source, and keeps the order of the
    // rows, so one comparison checks source, text and order together.
    static std::vector<std::string> texts(const std::vector<database::TranscriptSegmentRow>& rs) {
        std::vector<std::string> out;
        for (const auto& r : rs) out.push_back(r.source.value_or("?") + ":" + r.text);
        return out;
    }
};

TEST_F(RetranscriptionSaving, ReplacesOnlyTheOfflineRows) {
    // Starts of 0 and 1 ms place these two rows ahead of the saved pieces, which begin at 2,000 ms
    // or later, so the expected lists have a fixed order.
    exec("INSERT INTO transcript_segments (id, recording_id, text, start_ms, source, created_at) VALUES "
         "('live', 'm', 'live', 0, 'realtime', '2026-01-01T00:00:00+00:00'), "
         "('imp', 'm', 'imported', 1, 'import', '2026-01-01T00:00:00+00:00')");
    ASSERT_TRUE(save({{"first", "", 2'000, 3'000}}));
    EXPECT_EQ(texts(rows()), (std::vector<std::string>{"realtime:live", "import:imported", "offline_asr:first"}));

    // A second save tells replacing from appending: "first" must be gone, while the live and
    // imported rows survive both saves.
    auto second = save({{"x", "", 4'000, 5'000}, {"y", "", 6'000, 7'000}});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(texts(rows()), (std::vector<std::string>{"realtime:live", "import:imported", "offline_asr:x",
                                                       "offline_asr:y"}));
    EXPECT_EQ(second->segments_count, 2u);
    EXPECT_EQ(second->language, "zh");
    EXPECT_EQ(second->warnings, std::vector<std::string>{"w"});
    EXPECT_TRUE(rows()[2].id.starts_with("transcript-"));
    EXPECT_NE(rows()[2].id, rows()[3].id);
    EXPECT_EQ(recording().status, "completed");
    EXPECT_EQ(recording().duration_ms, 10'000);
}

// The long piece has 149 + 1 + 50 + 1 = 201 characters over 20,100 ms, which is 100 ms each. It is
// cut after the first full stop, at character 150, so its two records meet at 150 * 100 = 15,000
// ms.
TEST_F(RetranscriptionSaving, RecordsFromPieces) {
    std::string first, second;
    for (int i = 0; i < 149; ++i) first += "一";
    for (int i = 0; i < 50; ++i) second += "二";
    ASSERT_TRUE(save({{first + "。" + second + "。", "", 0, 20'100}, {" 短句 ", "S2", 1'234.5678, 2'000}}));

    // The short piece starts at 1,234 ms and so lands between the two halves of the long one here,
    // while the result file keeps the order of the pieces.
    const auto rs = rows();  // by start
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].start_ms, 0);
    EXPECT_EQ(rs[0].end_ms, 15'000);
    EXPECT_EQ(rs[0].text, first + "。");
    EXPECT_EQ(rs[0].speaker, std::nullopt);
    // The fraction of 1,234.5678 ms is dropped; rounding would give 1,235. The file keeps it, as
    // 1.2345678 s.
    EXPECT_EQ(rs[1].start_ms, 1'234);
    EXPECT_EQ(rs[1].end_ms, 2'000);
    // The blanks around the text are trimmed before it is stored.
    EXPECT_EQ(rs[1].text, "短句");
    EXPECT_EQ(rs[1].speaker, "S2");
    EXPECT_EQ(rs[2].start_ms, 15'000);
    EXPECT_EQ(rs[2].end_ms, 20'100);

    std::ifstream in(dir / "transcripts_offline.json");
    const auto file = json::parse(in);
    ASSERT_EQ(file["total_segments"], 3);
    // Index 1 is the second half of the long piece, which is row 2 in the database.
    EXPECT_EQ(file["segments"][1]["audio_start_time"], 15.0);
    EXPECT_EQ(file["segments"][1]["audio_end_time"], 20.1);
    EXPECT_EQ(file["segments"][1]["speaker"], nullptr);
    EXPECT_EQ(file["segments"][2]["audio_start_time"], 1.2345678);
    EXPECT_EQ(file["segments"][2]["speaker"], "S2");
    EXPECT_EQ(file["segments"][2]["sequence_id"], 2);
}

// Nine inserts succeed before the tenth is refused, so the old row survives only if the removal of
// old rows and the new inserts are undone together.
TEST_F(RetranscriptionSaving, AFailedInsertKeepsTheOldRows) {
    ASSERT_TRUE(save({{"old", "", 0, 1'000}}));
    // The first save left the recording completed with 10,000 ms. Other values are put back so
    // that the last two checks can tell an untouched recording from an updated one.
    exec("UPDATE recordings SET status = 'pending', duration_ms = 5000 WHERE id = 'm'");
    // In SQLite, RAISE(ABORT) undoes just the failing statement and leaves the transaction open,
    // so the nine earlier inserts go away only when the save gives up its whole transaction.
    exec("CREATE TRIGGER refuse_tenth BEFORE INSERT ON transcript_segments WHEN NEW.text = 'ten' "
         "BEGIN SELECT RAISE(ABORT, 'tenth refused'); END");
    std::vector<RecognizedPiece> pieces;
    for (int i = 1; i <= 10; ++i) pieces.push_back({i == 10 ? "ten" : "p" + std::to_string(i), "", i * 1000.0, i * 1000.0 + 500});
    auto r = save(pieces);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Failed to insert transcript segment: ")) << r.error().message;
    EXPECT_NE(r.error().message.find("tenth refused"), std::string::npos);
    EXPECT_EQ(texts(rows()), std::vector<std::string>{"offline_asr:old"});
    EXPECT_EQ(recording().status, "pending");
    EXPECT_EQ(recording().duration_ms, 5'000);
}

TEST_F(RetranscriptionSaving, AFolderThatRefusesTheFilesStillCompletes) {
    // Directories in the way of both files: every write into the folder fails.
    fs::create_directories(dir / "transcripts_offline.json" / "x");
    // The entry inside makes the directory non-empty, so a file can neither be opened under this
    // name nor be renamed over it.
    fs::create_directories(dir / "metadata.json" / "x");
    // Must exist before the save, whose warnings it collects.
    log::Capture logs;
    auto r = save({{"kept", "", 0, 1'000}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->segments_count, 1u);
    EXPECT_EQ(texts(rows()), std::vector<std::string>{"offline_asr:kept"});
    // Both prefixes share one count: the failure on the first file must not keep the second from
    // being tried and reported.
    std::size_t warnings = 0;
    for (const auto& l : logs.lines())
        warnings += l.level == log::Level::Warn && (l.message.starts_with("Failed to write transcripts_offline.json: ") ||
                                                    l.message.starts_with("Failed to update metadata.json: "));
    EXPECT_EQ(warnings, 2u);
    EXPECT_EQ(events->events_named("retranscription-progress").back().json()["stage"], "complete");
}

// Three different lengths show where each is used: the outcome reports the probed 0.0, the
// recording stores the decoded 12.5 s as 12,500 ms, and the metadata file keeps its own 12.4.
TEST_F(RetranscriptionSaving, AFailedProbeStoresTheDecodedLength) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // save reads it.
    std::ofstream(dir / "metadata.json") << R"({"duration_seconds": 12.4, "meeting_id": "m", "status": "recording"})";
    auto r = save({{"a", "", 0, 1'000}}, 0.0, 12.5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->duration_seconds, 0.0);
    EXPECT_EQ(recording().duration_ms, 12'500);
    std::ifstream in(dir / "metadata.json");
    const auto meta = json::parse(in);
    EXPECT_EQ(meta["duration_seconds"], 12.4);
    EXPECT_EQ(meta["source"], "offline_asr");
    EXPECT_FALSE(meta.contains("audio_file"));  // an existing file keeps its own keys only
    EXPECT_EQ(meta["retranscribed_model"], "sense-voice");
}

}  // namespace
}  // namespace ql::retranscription
