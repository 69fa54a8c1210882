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
    {
        auto tx = Transaction::begin(db.pool());
        auto base = now_utc();
        for (int i = 0; i < RECORDINGS; ++i) {
            auto at = base - std::chrono::seconds(RECORDINGS - i) * 97;
            auto ok = RecordingRepository::insert_merged(*tx, new_recording_id(), "Meeting " + std::to_string(i), at,
                                                         at, 3'600'000, "/home/u/rec/audio.mp4",
                                                         "/home/u/rec/" + std::to_string(i), "sense-voice", "zh");
            if (!ok) return 1;
        }
        if (!tx->commit()) return 1;
    }
    bench::BenchDispatcher d(db.pool());
    double best = 1e9;
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto text = d.call("api_get_recordings", {{"authToken", nullptr}});
        double s = bench::seconds_since(t0);
        if (text.size() < RECORDINGS * 100) return 1;
        best = std::min(best, s);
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
    bench::print_bench("history.list_recordings_10k", best * 1000, "ms", plain * 1000, "<=20ms");
    return 0;
}
