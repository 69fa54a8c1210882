// Writing 1,000,000 transcript segments through the repository: 1,000 recordings of 1,000
// segments, each recording stored with one replace (one transaction). The reference is the
// same rows through one plain prepared INSERT per recording transaction on a bare
// connection, measured in the same run on a fresh file.
#include <cstdint>
#include <random>

#include "bench_line.h"
#include "database_bench_data.h"
#include "database/sqlite/connection.h"

using namespace ql;
using namespace ql::database;

namespace {

constexpr int RECORDINGS = 1000;
constexpr int SEGMENTS_PER_RECORDING = 1000;
// A double, so the rates in main are not cut to whole numbers by integer division.
constexpr double TOTAL = double(RECORDINGS) * SEGMENTS_PER_RECORDING;

// The ids are unique only within one recording, and recording_id is left unset; the writer
// supplies both. Segment 2 runs from 6000 to 8500 ms, leaving 500 ms before the next. All rows
// share one created_at, which plain_seconds relies on.
std::vector<TranscriptSegmentRow> rows_for(std::mt19937& rng) {
    std::vector<TranscriptSegmentRow> rows;
    rows.reserve(SEGMENTS_PER_RECORDING);
    auto now = now_utc();
    for (int i = 0; i < SEGMENTS_PER_RECORDING; ++i)
        rows.push_back({.id = "seg_" + std::to_string(i),
                        .text = bench::sentence(rng, "kickoff", 1000),
                        .start_ms = i * 3000,
                        .end_ms = i * 3000 + 2500,
                        .created_at = now});
    return rows;
}

double repository_seconds() {
    bench::BenchDatabase db;
    std::mt19937 rng(7);
    double busy = 0;
    for (int r = 0; r < RECORDINGS; ++r) {
        auto id = RecordingRepository::create(db.pool(), {.title = "Recording " + std::to_string(r)});
        auto rows = rows_for(rng);
        // Only the replace is timed; creating the recording and generating its rows stay outside
        // the clock.
        auto t0 = std::chrono::steady_clock::now();
        auto ok = TranscriptSegmentRepository::replace_for_recording(db.pool(), *id, rows);
        busy += bench::seconds_since(t0);
        // The comma expression prints the message and then yields 1 as the exit status.
        if (!ok) std::exit((std::fprintf(stderr, "%s\n", ok.error().message.c_str()), 1));
    }
    return busy;
}

double plain_seconds() {
    bench::BenchDatabase db;
    // The same seed as in repository_seconds, with rows drawn in the same order, so both sides
    // store the same texts.
    std::mt19937 rng(7);
    auto conn = Connection::open(db.file(), {});
    double busy = 0;
    for (int r = 0; r < RECORDINGS; ++r) {
        std::string id = "recording-" + std::to_string(r);
        (void)conn->execute("INSERT INTO recordings (id, title, created_at, updated_at) VALUES (?, 't', 'x', 'x')", id);
        auto rows = rows_for(rng);
        auto t0 = std::chrono::steady_clock::now();
        (void)conn->exec("BEGIN");
        // Prepared once per recording inside the timed part, then bound and run again for each of
        // its 1,000 rows.
        auto stmt = conn->prepare(
            "INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, source, translation, "
            "created_at) VALUES (?, ?, ?, ?, ?, 'realtime', '', ?)");
        // Formatted once for the whole recording, from the first row, so the rows must not be
        // empty.
        std::string created = format_date_time_utc(rows[0].created_at);
        for (const auto& row : rows) {
            (void)stmt->bind_all(id + "::" + row.id, id, row.text, row.start_ms, row.end_ms, created);
            (void)stmt->execute();
        }
        (void)conn->exec("COMMIT");
        // Read after COMMIT, so the cost of ending the transaction is included.
        busy += bench::seconds_since(t0);
    }
    return busy;
}

}  // namespace

int main() {
    double repo = repository_seconds();
    double plain = plain_seconds();
    bench::print_bench("database.insert_segments_1m", repo, "s", plain, "<=2x plain");
    // The same times as a rate: 20 s would be 50,000 rows/s. Here a ratio above 1 means the
    // repository is the faster side, the reverse of the line before.
    bench::print_bench("database.insert_segments_rate", TOTAL / repo, "rows/s", TOTAL / plain);
    return 0;
}
