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
    if (!bench::add_searchable_segments(db.pool(), RECORDINGS, SEGMENTS)) return 1;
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
    const double plain = bench::best_plain_query_seconds(
        db.file(), "SELECT COUNT(*) FROM transcript_segments WHERE text LIKE '%kickoff%'", RUNS);
    if (plain < 0) return 1;
    std::printf("# reply of %zu bytes\n", bytes);
    bench::print_bench("history.search_word_1m_segments", best * 1000, "ms", plain * 1000, "<=200ms");
    return 0;
}
