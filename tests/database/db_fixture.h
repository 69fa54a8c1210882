/*
 * Gives a database test its own scratch folder and raw SQL helpers to stage a file and look into
 * it afterwards. The constructor takes the default environment and swaps its folder, sleep, clock
 * and rename callbacks, so a test can predict a backup's name and count renames. The helpers open
 * the file by path on connections of their own, apart from the pool under test. Construction
 * creates no data folder, so a file has to be staged or a start-up run before SQL is sent to it.
 */
#pragma once
// A private application data folder and a DatabaseEnv pointing at it, with renames and
// pauses recorded instead of slept.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database_env.h"
#include "database/manager.h"
#include "database/migrations.h"
#include "database/migrator.h"
#include "support/temp_home.h"

namespace ql::test {

struct DbFixture {
    TempDir dir{"ql-db"};
    std::filesystem::path data_dir = dir / "share" / "com.quorumlane.app";
    std::filesystem::path file = data_dir / "meeting_minutes.sqlite";
    std::vector<std::chrono::milliseconds> pauses;
    int renames = 0;
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename_hook;
    database::DatabaseEnv env;

    // The callbacks capture this, so the fixture has to stay at one address; a copy would keep
    // using the first object's folder and counters.
    DbFixture() {
        env = database::default_database_env();
        env.resolve_app_data_dir = [this]() -> Result<std::filesystem::path> { return data_dir; };
        env.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        env.local_timestamp = [] { return std::string("20250314_093005"); };
        // Saved before the replacement below, because calling env.rename from inside the new
        // callback would recurse without end.
        auto real_rename = env.rename;
        env.rename = [this, real_rename](const std::filesystem::path& a, const std::filesystem::path& b) {
            ++renames;
            return rename_hook ? rename_hook(a, b) : real_rename(a, b);
        };
    }

    std::filesystem::path backup() const { return data_dir / "meeting_minutes.sqlite.bak-20250314_093005"; }

    // A file with the first `count` embedded migrations applied, closed again.
    void make_file_with_migrations(std::size_t count) {
        std::filesystem::create_directories(data_dir);
        auto pool = database::ConnectionPool::connect(file);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(pool.has_value()) << pool.error().message;
        auto failure = database::run_migrator(*pool, database::EMBEDDED_MIGRATIONS.first(count));
        ASSERT_FALSE(failure.has_value()) << failure->text();
        pool->close();
    }

    // Runs one statement on a short-lived connection of its own.
    void exec(const std::string& sql) {
        auto conn = database::Connection::open(file, {});
        ASSERT_TRUE(conn.has_value()) << conn.error().message;
        auto r = conn->exec(sql);
        ASSERT_TRUE(r.has_value()) << r.error().message;
    }

    std::int64_t count(const std::string& sql) {
        auto conn = database::Connection::open(file, {});
        // EXPECT is used because gtest's ASSERT macros need a function returning void.
        EXPECT_TRUE(conn.has_value());
        auto stmt = conn->prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
        auto row = stmt->step();
        EXPECT_TRUE(row.has_value() && *row);
        return stmt->int64(0);
    }
};

}  // namespace ql::test
