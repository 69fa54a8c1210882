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

namespace ql::bench {

class BenchDatabase {
public:
    BenchDatabase() {
        char tmpl[] = "/tmp/ql-bench-db-XXXXXX";
        dir_ = mkdtemp(tmpl);
        env_ = database::default_database_env();
        env_.resolve_app_data_dir = [d = dir_]() -> Result<std::filesystem::path> { return d; };
        auto m = database::DatabaseManager::open(env_);
        if (!m) {
            std::fprintf(stderr, "cannot open the bench database: %s\n", m.error().message.c_str());
            std::exit(1);
        }
        db_.emplace(std::move(*m));
    }
    ~BenchDatabase() {
        db_->cleanup();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const database::ConnectionPool& pool() const { return db_->pool(); }
    std::filesystem::path file() const { return dir_ / database::DATABASE_FILE_NAME; }

private:
    std::filesystem::path dir_;
    database::DatabaseEnv env_;
    std::optional<database::DatabaseManager> db_;
};

// Sentences of 6–14 words from a small vocabulary; `needle` appears in about one segment of
// `needle_every`.
inline std::string sentence(std::mt19937& rng, const std::string& needle, int needle_every) {
    static const char* words[] = {"meeting", "budget",  "review", "project", "deadline", "team",   "client",
                                  "release", "feature", "design", "schedule", "quarter", "report", "plan",
                                  "we",      "should",  "will",   "the",     "and",      "next",   "week"};
    std::uniform_int_distribution<int> len(6, 14), pick(0, std::size(words) - 1), hit(0, needle_every - 1);
    std::string s;
    int n = len(rng);
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[pick(rng)];
    }
    if (hit(rng) == 0) s += " " + needle;
    return s;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace ql::bench
