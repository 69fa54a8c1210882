/*
 * Brings a database up to the given migration list and reports the first problem as a
 * MigrateError. On a single connection it creates the bookkeeping table, refuses a file with a
 * failed or unknown version, then walks the list, comparing checksums of applied entries and
 * running the others. A script and its bookkeeping row commit together, so after a failure the
 * earlier migrations stay and a later run resumes behind them.
 */
#include "database/migrator.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "database/sqlite/database_error.h"

namespace ql::database {

std::string MigrateError::text() const {
    switch (kind) {
        case Kind::Modified:
            return fmt::format("migration {} was previously applied but has been modified", version);
        case Kind::Missing:
            return fmt::format("migration {} was previously applied but is missing in the resolved migrations",
                               version);
        case Kind::Partial:
            return fmt::format("migration {} is partially applied; fix and remove row from `{}` table",
                               version, MIGRATIONS_TABLE);
        case Kind::ExecuteMigration:
            return fmt::format("while executing migration {}: {}", version, cause.message);
        case Kind::Execute:
            return fmt::format("while executing migrations: {}", cause.message);
    }
    // Reached only if kind holds a value outside the enumeration.
    return {};
}

// The two Execute kinds keep the SQL layer's kind, so a caller can still tell its errors apart;
// the other three have no cause and become Database.
Error MigrateError::to_error() const {
    ErrorKind k = (kind == Kind::Execute || kind == Kind::ExecuteMigration) ? cause.kind : ErrorKind::Database;
    return {k, text()};
}

namespace {

// Version 0 marks a failure not tied to a script. Failures of BEGIN, the bookkeeping insert and
// COMMIT also come this way, so their text names no version.
MigrateError execute_error(Error e) { return {MigrateError::Kind::Execute, 0, std::move(e)}; }

// The checksum is a vector because a stored blob can have any length, not just 48 bytes.
struct AppliedRow {
    std::int64_t version;
    std::vector<unsigned char> checksum;
};

}  // namespace

// The list is run in the order given and is not sorted here, so it must already ascend by version.
std::optional<MigrateError> run_migrator(const ConnectionPool& pool,
                                         std::span<const EmbeddedMigration> migrations) {
    // Held until the function returns: BEGIN, the script and COMMIT must all reach the same
    // connection.
    auto conn = pool.acquire();
    if (!conn) return execute_error(conn.error());
    Connection& c = **conn;

    auto created = c.exec(fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (\n"
        "    version BIGINT PRIMARY KEY,\n"
        "    description TEXT NOT NULL,\n"
        "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    success BOOLEAN NOT NULL,\n"
        "    checksum BLOB NOT NULL,\n"
        "    execution_time BIGINT NOT NULL\n"
        ")",
        MIGRATIONS_TABLE));
    if (!created) return execute_error(created.error());

    {
        // The insert below writes only TRUE, so a false row was not left by this function. It
        // stops the run before any script is executed.
        auto dirty = c.prepare(fmt::format(
            "SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1", MIGRATIONS_TABLE));
        if (!dirty) return execute_error(dirty.error());
        auto row = dirty->step();
        if (!row) return execute_error(row.error());
        if (*row) return MigrateError{MigrateError::Kind::Partial, dirty->int64(0), {}};
    }

    std::vector<AppliedRow> applied;
    {
        auto stmt = c.prepare(fmt::format("SELECT version, checksum FROM {} ORDER BY version", MIGRATIONS_TABLE));
        if (!stmt) return execute_error(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return execute_error(row.error());
            if (!*row) break;
            applied.push_back({stmt->int64(0), stmt->blob(1)});
        }
    }
    // Checked before the first script, so a file from a program with more migrations is left
    // alone. With only 20260717000000 in the list, a row for 20260924000001 gives Missing with
    // that version.
    for (const auto& row : applied) {
        bool known = std::any_of(migrations.begin(), migrations.end(),
                                 [&](const EmbeddedMigration& m) { return m.version == row.version; });
        if (!known) return MigrateError{MigrateError::Kind::Missing, row.version, {}};
    }

    for (const auto& m : migrations) {
        auto found = std::find_if(applied.begin(), applied.end(),
                                  [&](const AppliedRow& r) { return r.version == m.version; });
        if (found != applied.end()) {
            // Comparing with both end iterators makes a blob of the wrong length count as Modified
            // instead of being read past its end. Migrations earlier in the list may already have
            // been applied when this returns.
            if (!std::equal(found->checksum.begin(), found->checksum.end(), m.checksum.begin(),
                            m.checksum.end()))
                return MigrateError{MigrateError::Kind::Modified, m.version, {}};
            continue;
        }
        auto started = std::chrono::steady_clock::now();
        // IMMEDIATE takes SQLite's write lock now, so a competing writer shows up here and not in
        // the middle of the script.
        if (auto r = c.exec("BEGIN IMMEDIATE"); !r) return execute_error(r.error());
        // SQLite can roll back schema changes, so a script that fails halfway leaves no tables
        // behind. Scripts must not contain BEGIN or COMMIT of their own.
        if (auto r = c.exec(m.sql); !r) {
            (void)c.exec("ROLLBACK");
            return MigrateError{MigrateError::Kind::ExecuteMigration, m.version, r.error()};
        }
        // Inside the same transaction, so a script's effect is never committed without its row.
        // The -1 stands until the real time is known.
        auto inserted = c.execute(
            fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                        "VALUES (?, ?, TRUE, ?, -1)",
                        MIGRATIONS_TABLE),
            m.version, m.description, std::span<const unsigned char>(m.checksum));
        if (!inserted) {
            (void)c.exec("ROLLBACK");
            return execute_error(inserted.error());
        }
        // A COMMIT that fails, for example on a busy database, can leave the transaction open; it
        // must be ended before the connection is used again.
        if (auto r = c.exec("COMMIT"); !r) {
            (void)c.exec("ROLLBACK");
            return execute_error(r.error());
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
        // Runs after the commit because the time, in nanoseconds, includes it. If this fails the
        // run reports an error, yet the migration stays applied and the row keeps -1.
        auto timed = c.execute(fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?", MIGRATIONS_TABLE),
                               static_cast<std::int64_t>(elapsed), m.version);
        if (!timed) return execute_error(timed.error());
    }
    return std::nullopt;
}

// Overwrites the recorded checksum without running any script, so the next run_migrator compares
// against the new value. A version with no row changes nothing and still counts as success.
Result<void> store_migration_checksum(const ConnectionPool& pool, std::int64_t version,
                                      const Checksum& checksum) {
    auto r = pool.execute(fmt::format("UPDATE {} SET checksum = ? WHERE version = ?", MIGRATIONS_TABLE),
                          std::span<const unsigned char>(checksum), version);
    if (!r) return r.error();
    return {};
}

}  // namespace ql::database
