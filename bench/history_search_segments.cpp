// Searching a word across 1,000,000 segments (1,000 recordings) for the page, from the
// dispatcher to the reply text; about one segment in a thousand matches. The reference
// counts the matches with the same LIKE on one bare connection.
#include <random>

#include "bench_line.h"
#include "database_bench_data.h"
#include "database/sqlite/connection.h"
#include "database/sqlite/transaction.h"
#include "history_dispatch.h"

using namespace ql;
using namespace ql::database;

int main() {
    constexpr int RECORDINGS = 1000;
    constexpr int SEGMENTS = 1000;
    constexpr int RUNS = 5;
    bench::BenchDatabase db;
    std::mt19937 rng(11);
    {
        auto tx = Transaction::begin(db.pool());
        auto base = now_utc();
        for (int r = 0; r < RECORDINGS; ++r) {
            std::string id = new_recording_id();
            auto at = base - std::chrono::hours(RECORDINGS - r);
            if (!RecordingRepository::insert_merged(*tx, id, "Meeting " + std::to_string(r), at, at, 0, "", "",
                                                    std::nullopt, std::nullopt))
                return 1;
            for (int s = 0; s < SEGMENTS; ++s)
                if (!TranscriptSegmentRepository::insert_segment(
                        *tx, {.id = id + "::seg_" + std::to_string(s), .recording_id = id,
                              .text = bench::sentence(rng, "kickoff", 1000), .start_ms = s * 3000,
                              .source = "realtime", .created_at = at}))
                    return 1;
        }
        if (!tx->commit()) return 1;
    }
    bench::BenchDispatcher d(db.pool());
    double best = 1e9;
    std::size_t bytes = 0;
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto text = d.call("api_search_transcripts", {{"query", "kickoff"}});
        best = std::min(best, bench::seconds_since(t0));
        if (text.empty()) return 1;
        bytes = text.size();
    }
    double plain = 1e9;
    auto conn = Connection::open(db.file(), {});
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto stmt = conn->prepare("SELECT COUNT(*) FROM transcript_segments WHERE text LIKE '%kickoff%'");
        (void)stmt->step();
        plain = std::min(plain, bench::seconds_since(t0));
    }
    std::printf("# reply of %zu bytes\n", bytes);
    bench::print_bench("history.search_word_1m_segments", best * 1000, "ms", plain * 1000, "<=200ms");
    return 0;
}
