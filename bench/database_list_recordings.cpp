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
    {
        auto tx = Transaction::begin(db.pool());
        auto base = now_utc();
        for (int i = 0; i < RECORDINGS; ++i) {
            auto at = base - std::chrono::seconds(RECORDINGS - i) * 97;
            auto ok = RecordingRepository::insert_merged(*tx, new_recording_id(), "Meeting " + std::to_string(i), at, at,
                                                     3'600'000, "/home/u/rec/audio.mp4", "/home/u/rec/" + std::to_string(i),
                                                     "sense-voice", "zh");
            if (!ok) return 1;
        }
        if (!tx->commit()) return 1;
    }
    double repo = 1e9;
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto all = RecordingRepository::list_all(db.pool());
        double s = bench::seconds_since(t0);
        if (!all || all->size() != RECORDINGS) return 1;
        repo = std::min(repo, s);
    }
    double plain = 1e9;
    auto conn = Connection::open(db.file(), {});
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto stmt = conn->prepare("SELECT * FROM recordings ORDER BY created_at DESC");
        int n = 0;
        while (*stmt->step()) ++n;
        double s = bench::seconds_since(t0);
        if (n != RECORDINGS) return 1;
        plain = std::min(plain, s);
    }
    bench::print_bench("database.list_recordings_10k", repo * 1000, "ms", plain * 1000, "<=50ms");
    return 0;
}
