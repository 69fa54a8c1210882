// Listing 10,000 recordings newest first through the repository (every row decoded). The
// reference steps the same ordered query on a bare connection without decoding.
#include <random>

#include "bench_line.h"
#include "database_bench_data.h"
#include "database/sqlite/connection.h"
#include "database/sqlite/transaction.h"

using namespace ql;
using namespace ql::database;

int main() {
    constexpr int RECORDINGS = 10000;
    constexpr int RUNS = 20;
    bench::BenchDatabase db;
    if (!bench::add_listed_recordings(db.pool(), RECORDINGS)) return 1;
    double repo = 1e9;
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto all = RecordingRepository::list_all(db.pool());
        double s = bench::seconds_since(t0);
        if (!all || all->size() != RECORDINGS) return 1;
        repo = std::min(repo, s);
    }
    const double plain = bench::best_plain_query_seconds(db.file(), "SELECT * FROM recordings ORDER BY created_at DESC",
                                                         RUNS, RECORDINGS);
    if (plain < 0) return 1;
    bench::print_bench("database.list_recordings_10k", repo * 1000, "ms", plain * 1000, "<=50ms");
    return 0;
}
