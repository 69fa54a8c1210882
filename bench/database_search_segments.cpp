// Searching a word across 1,000,000 segments (1,000 recordings), about one segment in a
// thousand matching. The reference counts the matches with the same LIKE on a bare
// connection, without the join, ordering or decoding.
#include <random>

#include "bench_line.h"
#include "database_bench_data.h"
#include "database/sqlite/connection.h"
#include "database/sqlite/transaction.h"

using namespace ql;
using namespace ql::database;

int main() {
    constexpr int RECORDINGS = 1000;
    constexpr int SEGMENTS = 1000;
    constexpr int RUNS = 5;
    bench::BenchDatabase db;
    if (!bench::add_searchable_segments(db.pool(), RECORDINGS, SEGMENTS)) return 1;
    double repo = 1e9;
    std::size_t hits = 0;
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto found = TranscriptSegmentRepository::search(db.pool(), "kickoff");
        repo = std::min(repo, bench::seconds_since(t0));
        if (!found) return 1;
        hits = found->size();
    }
    const double plain = bench::best_plain_query_seconds(
        db.file(), "SELECT COUNT(*) FROM transcript_segments WHERE text LIKE '%kickoff%'", RUNS);
    if (plain < 0) return 1;
    std::printf("# %zu hits\n", hits);
    bench::print_bench("database.search_word_1m_segments", repo * 1000, "ms", plain * 1000, "<=1000ms");
    return 0;
}
