/*
 * Opens the database file, brings it up to date with the embedded migrations and decides what
 * happens when that fails. open connects the pool and passes it to run_migrations, which ends in a
 * manager that owns the pool, in an error, or in recover_unusable_database, which renames the file
 * and starts a fresh one at the old path. Recovery depends on its order: close the pool, rename
 * the main file, rename its side files, then connect again.
 */
#include "database/manager.h"

#include <set>
#include <system_error>

#include "common/log.h"
#include "database/migrator.h"

namespace ql::database {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOG_TARGET = "app_lib::database::manager";

// Side files that belong to the database and must travel with it; a "-journal" left
// behind would be rolled back into the fresh file.
constexpr const char* SIDE_FILE_SUFFIXES[] = {"-journal", "-wal", "-shm"};

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// Looks at the side-file names too, since recovery moves those files next to the backup and a
// plain rename replaces what is there. symlink_status makes a dangling link count as taken.
bool name_taken(const fs::path& p) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) return true;
    for (const char* s : SIDE_FILE_SUFFIXES)
        if (fs::exists(fs::symlink_status(with_suffix(p, s), ec))) return true;
    return false;
}

Result<DatabaseManager> recover_unusable_database(const ConnectionPool& pool, const fs::path& file,
                                                  const DatabaseEnv& env);

// Busy, locked, I/O, full-disk and similar failures say nothing about the file's
// content: the history stays in place and start-up fails instead.
bool warrants_recovery(const MigrateError& e) {
    switch (e.kind) {
        case MigrateError::Kind::Missing:
        case MigrateError::Kind::Partial:
        case MigrateError::Kind::Modified:
            return true;
        case MigrateError::Kind::ExecuteMigration:
            // A Database cause is enough while a migration is being executed; for Execute the
            // cause must itself mark the file as unusable.
            return e.cause.kind == ErrorKind::Database || is_unusable_file(e.cause);
        case MigrateError::Kind::Execute:
            return is_unusable_file(e.cause);
    }
    return false;
}

// An empty result from run_migrator means success, and the pool then moves into the manager.
Result<DatabaseManager> run_migrations(ConnectionPool pool, const fs::path& file, const DatabaseEnv& env) {
    auto failure = run_migrator(pool, EMBEDDED_MIGRATIONS);
    if (!failure) {
        log_info(LOG_TARGET, "Database migrations applied");
        return DatabaseManager(std::move(pool));
    }
    if (failure->kind == MigrateError::Kind::Modified) {
        // Repair every mismatched checksum, one per run, each version at most once.
        std::set<std::int64_t> repaired;
        // A run names one mismatch: with versions 3 and 5 differing, the first run names 3, the
        // second 5, and the third succeeds. A version that comes back after its repair ends the
        // loop, which could otherwise run forever.
        while (failure && failure->kind == MigrateError::Kind::Modified && !repaired.contains(failure->version)) {
            std::int64_t version = failure->version;
            log_warn(LOG_TARGET,
                     "Migration {} checksum mismatch (usually CRLF/LF difference). Refreshing the stored "
                     "checksum and retrying.",
                     version);
            const EmbeddedMigration* embedded = nullptr;
            for (const auto& m : EMBEDDED_MIGRATIONS)
                if (m.version == version) embedded = &m;
            if (!embedded) {
                log_error(LOG_TARGET, "Migration {} is recorded in the database but missing from this build",
                          version);
                return recover_unusable_database(pool, file, env);
            }
            if (auto r = store_migration_checksum(pool, version, embedded->checksum); !r) return r.error();
            repaired.insert(version);
            failure = run_migrator(pool, EMBEDDED_MIGRATIONS);
        }
        // What is left after a repair is reported and the file stays where it is;
        // warrants_recovery is not asked on this path.
        if (failure) return failure->to_error();
        log_warn(LOG_TARGET, "Checksum mismatch repaired; migrations applied");
        return DatabaseManager(std::move(pool));
    }
    log_error(LOG_TARGET, "Database migration failed: {}", failure->text());
    if (!warrants_recovery(*failure)) return failure->to_error();
    return recover_unusable_database(pool, file, env);
}

Result<DatabaseManager> recover_unusable_database(const ConnectionPool& pool, const fs::path& file,
                                                  const DatabaseEnv& env) {
    // Comes before the loop, which treats a pool still open on this file as busy and would not
    // rename.
    pool.close();
    // Chosen once, so that each attempt and the side files use the same name.
    fs::path backup = unusable_backup_path(file, env.local_timestamp());
    log_warn(LOG_TARGET, "Renaming unusable database to {} and retrying with a fresh one", backup.string());
    for (int attempt = 1;; ++attempt) {
        // Another open pool on this file (a registered manager) would keep writing into the
        // moved file; treat it like a file held open by someone else.
        std::error_code ec = ConnectionPool::open_pools_on(file) > 0
                                 ? std::make_error_code(std::errc::device_or_resource_busy)
                                 : env.rename(file, backup);
        if (!ec) break;
        // The tenth failure returns before sleeping, so at the default pause of 300 ms the waits
        // add up to 9 * 300 = 2700 ms.
        if (attempt >= RENAME_ATTEMPTS) {
            log_error(LOG_TARGET, "Giving up renaming the database after {} attempts: {}", RENAME_ATTEMPTS,
                      ec.message());
            return io_error(ec.message());
        }
        env.sleep(env.rename_retry_pause);
    }
    // Side files take the backup's full name plus their suffix, since SQLite looks for them under
    // that name beside the database file.
    for (const char* suffix : SIDE_FILE_SUFFIXES) {
        fs::path side = with_suffix(file, suffix);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(side, ec))) continue;
        (void)env.rename(side, with_suffix(backup, suffix));
    }
    auto fresh = DatabaseManager::connect_pool(file, env);
    if (!fresh) return fresh.error();
    // A failure on the fresh file is returned and not recovered again, so recovery cannot loop.
    if (auto failure = run_migrator(*fresh, EMBEDDED_MIGRATIONS)) return failure->to_error();
    log_warn(LOG_TARGET, "Fresh database created after migration failure (old one kept as .bak)");
    return DatabaseManager(std::move(*fresh), backup);
}

}  // namespace

fs::path unusable_backup_path(const fs::path& db_file, const std::string& stamp) {
    fs::path base = db_file;
    // With stamp "S", "meeting_minutes.sqlite" becomes "meeting_minutes.sqlite.bak-S"; if that is
    // taken, "-1", "-2" and so on are added to this base.
    base.replace_extension("sqlite.bak-" + stamp);
    fs::path candidate = base;
    for (int n = 1; name_taken(candidate); ++n) candidate = fs::path(base.string() + "-" + std::to_string(n));
    return candidate;
}

Result<fs::path> database_file_path(const DatabaseEnv& env) {
    auto dir = env.resolve_app_data_dir();
    if (!dir) return invalid_data_error("failed to resolve app data dir: " + dir.error().message);
    return *dir / DATABASE_FILE_NAME;
}

Result<bool> DatabaseManager::is_first_launch(const DatabaseEnv& env) {
    auto file = database_file_path(env);
    if (!file) return file.error();
    std::error_code ec;
    auto st = fs::status(*file, ec);
    // A failed status query counts as a first launch as well.
    return ec || !fs::exists(st);
}

Result<ConnectionPool> DatabaseManager::connect_pool(const fs::path& file, const DatabaseEnv& env) {
    return ConnectionPool::connect(file, env.connect_options, env.pool_options);
}

Result<DatabaseManager> DatabaseManager::open(const DatabaseEnv& env) {
    auto dir = env.resolve_app_data_dir();
    if (!dir) return invalid_data_error("failed to resolve app data dir: " + dir.error().message);
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return io_error(ec.message());
    fs::path file = *dir / DATABASE_FILE_NAME;

    // Only chooses the log line; the pool is connected in either case.
    if (fs::exists(fs::status(file, ec)) && !ec) {
        auto size = fs::file_size(file, ec);
        log_info(LOG_TARGET, "SQLite file exists: {} ({} bytes)", file.string(), ec ? 0 : size);
    } else {
        log_info(LOG_TARGET, "SQLite file does not exist yet: {}", file.string());
    }
    log_info(LOG_TARGET, "Opening SQLite database at {}", file.string());

    auto pool = connect_pool(file, env);
    if (!pool) return pool.error();  // a file that cannot be opened is never moved aside
    log_info(LOG_TARGET, "SQLite connection pool ready ({} connections)", pool->size());
    log_info(LOG_TARGET, "Running database migrations\u2026");
    return run_migrations(std::move(*pool), file, env);
}

void DatabaseManager::cleanup() const {
    log_info(LOG_TARGET, "Checkpointing SQLite WAL...");
    // Needs the pool open, so it precedes close. TRUNCATE copies the write-ahead log into the
    // database file and cuts the log to zero bytes; a failure is only logged and the pool is
    // closed all the same.
    auto r = pool_.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    if (r) log_info(LOG_TARGET, "WAL checkpoint complete");
    else log_warn(LOG_TARGET, "WAL checkpoint failed (non-fatal): {}", r.error().message);
    pool_.close();
    log_info(LOG_TARGET, "SQLite connection pool closed");
}

}  // namespace ql::database

