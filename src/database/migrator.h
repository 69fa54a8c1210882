#pragma once
// The migration runner: applies the embedded migrations that a file lacks and checks the
// ones it has, keeping one bookkeeping row per applied migration.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "database/migrations.h"
#include "database/sqlite/connection_pool.h"

namespace ql::database {

inline constexpr std::string_view MIGRATIONS_TABLE = "_ql_migrations";

struct MigrateError {
    enum class Kind {
        Modified,           // stored checksum differs from the embedded one
        Missing,            // a recorded version is not embedded
        Partial,            // a row says a migration failed part-way
        ExecuteMigration,   // a migration's own script failed
        Execute,            // anything outside a migration's script
    };
    Kind kind;
    std::int64_t version = 0;  // for every kind but Execute
    Error cause;               // the SQL layer's error for the two Execute kinds

    std::string text() const;
    // As a database error (the text, kind from the cause where there is one).
    Error to_error() const;
};

// Runs on one connection of the pool. Empty on success.
std::optional<MigrateError> run_migrator(const ConnectionPool& pool,
                                         std::span<const EmbeddedMigration> migrations);

// Stores the given checksum in the bookkeeping row of that version.
Result<void> store_migration_checksum(const ConnectionPool& pool, std::int64_t version,
                                      const Checksum& checksum);

}  // namespace ql::database
