// Listing 10,000 recordings for the history page, from the dispatcher to the reply text.
// The reference steps the same ordered query on a bare connection without decoding.
#include "bench_line.h"
#include "database_bench_data.h"
#include "database/sqlite/connection.h"
#include "database/sqlite/transaction.h"
#include "history_dispatch.h"

using namespace ql;
using namespace ql::database;

int main() {
    constexpr int RECORDINGS = 10000;
    constexpr int RUNS = 20;
    bench::BenchDatabase db;
    if (!bench::add_listed_recordings(db.pool(), RECORDINGS)) return 1;
    bench::BenchDispatcher d(db.pool());
    double best = 1e9;
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto text = d.call("api_get_recordings", {{"authToken", nullptr}});
        double s = bench::seconds_since(t0);
        if (text.size() < RECORDINGS * 100) return 1;
        best = std::min(best, s);
    }
    const double plain = bench::best_plain_query_seconds(db.file(), "SELECT * FROM recordings ORDER BY created_at DESC",
                                                         RUNS, RECORDINGS);
    if (plain < 0) return 1;
    bench::print_bench("history.list_recordings_10k", best * 1000, "ms", plain * 1000, "<=20ms");
    return 0;
}
