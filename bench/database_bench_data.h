/*
 * Gives the database benchmarks a throwaway database, fills it with generated rows and times a
 * bare query as the reference. The fill functions write through the pool of a BenchDatabase, each
 * in a single transaction, while the reference query opens the same file on its own connection and
 * so sees only committed rows. A fill therefore has to return true before anything is timed.
 * Failures come back as false or -1, except that a database that cannot be opened ends the
 * process.
 */
#pragma once
// Shared set-up of the database benchmarks: a migrated database in a temporary folder and
// generated recordings and segments.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "database/database_env.h"
#include "database/manager.h"
#include "database/repositories/recording.h"
#include "database/repositories/transcript_segment.h"
#include "database/sqlite/connection.h"
#include "database/sqlite/transaction.h"

namespace ql::bench {

class BenchDatabase {
public:
    BenchDatabase() {
        // A writable array, since mkdtemp replaces the XXXXXX in place with the name it chose.
        char tmpl[] = "/tmp/ql-bench-db-XXXXXX";
        dir_ = mkdtemp(tmpl);
        env_ = database::default_database_env();
        // Set before open, so that the manager puts its file in the temporary folder rather than
        // the user's data folder. The lambda holds its own copy of the path and does not depend on
        // this object.
        env_.resolve_app_data_dir = [d = dir_]() -> Result<std::filesystem::path> { return d; };
        auto m = database::DatabaseManager::open(env_);
        if (!m) {
            std::fprintf(stderr, "cannot open the bench database: %s\n", m.error().message.c_str());
            std::exit(1);
        }
        db_.emplace(std::move(*m));
    }
    ~BenchDatabase() {
        // The manager is cleaned up before its folder is deleted. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        db_->cleanup();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The reference is valid only as long as this object lives.
    const database::ConnectionPool& pool() const { return db_->pool(); }
    std::filesystem::path file() const { return dir_ / database::DATABASE_FILE_NAME; }

private:
    std::filesystem::path dir_;
    database::DatabaseEnv env_;
    // Optional because the manager exists only once open has succeeded in the constructor body.
    std::optional<database::DatabaseManager> db_;
};

// Sentences of 6–14 words from a small vocabulary; `needle` appears in about one segment of
// `needle_every`.
inline std::string sentence(std::mt19937& rng, const std::string& needle, int needle_every) {
    static const char* words[] = {"meeting", "budget",  "review", "project", "deadline", "team",   "client",
                                  "release", "feature", "design", "schedule", "quarter", "report", "plan",
                                  "we",      "should",  "will",   "the",     "and",      "next",   "week"};
    // Both ends of these ranges are included, hence the - 1. With needle_every = 1000, hit draws 0
    // to 999 and only 0 adds the needle; needle_every must be at least 1.
    std::uniform_int_distribution<int> len(6, 14), pick(0, std::size(words) - 1), hit(0, needle_every - 1);
    std::string s;
    int n = len(rng);
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[pick(rng)];
    }
    // The needle comes on top of the drawn word count, so a sentence can reach 15 words. It should
    // not be in the vocabulary above, or far more segments would match.
    if (hit(rng) == 0) s += " " + needle;
    return s;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// `count` recordings an hour long, 97 s apart, with every list column filled.
inline bool add_listed_recordings(const database::ConnectionPool& pool, int count) {
    using namespace database;
    auto tx = Transaction::begin(pool);
    if (!tx) return false;
    auto base = now_utc();
    for (int i = 0; i < count; ++i) {
        // The first recording is the oldest: with count = 10000 it lies 970,000 s before base and
        // the last one 97 s. No two times are equal, so ordering by time has no ties.
        auto at = base - std::chrono::seconds(count - i) * 97;
        if (!RecordingRepository::insert_merged(*tx, new_recording_id(), "Meeting " + std::to_string(i), at, at,
                                                3'600'000, "/home/u/rec/audio.mp4", "/home/u/rec/" + std::to_string(i),
                                                "sense-voice", "zh"))
            return false;
    }
    return static_cast<bool>(tx->commit());
}

// `recordings` recordings of `segments` segments each; "kickoff" in about one segment of 1000.
inline bool add_searchable_segments(const database::ConnectionPool& pool, int recordings, int segments) {
    using namespace database;
    // The fixed seed gives the same sentences on every run with the same standard library, so
    // figures stay comparable.
    std::mt19937 rng(11);
    auto tx = Transaction::begin(pool);
    if (!tx) return false;
    auto base = now_utc();
    for (int r = 0; r < recordings; ++r) {
        std::string id = new_recording_id();
        auto at = base - std::chrono::hours(recordings - r);
        if (!RecordingRepository::insert_merged(*tx, id, "Meeting " + std::to_string(r), at, at, 0, "", "",
                                                std::nullopt, std::nullopt))
            return false;
        // Segment ids start with the recording's id, since numbering restarts at 0 for each
        // recording. Starts are 3 s apart, so segment 10 begins at 30000 ms.
        for (int s = 0; s < segments; ++s)
            if (!TranscriptSegmentRepository::insert_segment(
                    *tx, {.id = id + "::seg_" + std::to_string(s), .recording_id = id,
                          .text = sentence(rng, "kickoff", 1000), .start_ms = s * 3000, .source = "realtime",
                          .created_at = at}))
                return false;
    }
    return static_cast<bool>(tx->commit());
}

// Best of `runs` bare steps of `sql` on a fresh connection (no decoding); -1 when a run sees
// other than `expected_rows` rows (negative: not checked).
inline double best_plain_query_seconds(const std::filesystem::path& file, const char* sql, int runs,
                                       int expected_rows = -1) {
    auto conn = database::Connection::open(file, {});
    if (!conn) return -1;
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        // The clock starts before prepare, so compiling the statement is part of every run.
        auto t0 = std::chrono::steady_clock::now();
        auto stmt = conn->prepare(sql);
        if (!stmt) return -1;
        int n = 0;
        while (*stmt->step()) ++n;
        double s = seconds_since(t0);
        // A single run with the wrong row count voids the whole measurement, so a figure never
        // rests on an incomplete result.
        if (expected_rows >= 0 && n != expected_rows) return -1;
        best = std::min(best, s);
    }
    return best;
}

}  // namespace ql::bench
