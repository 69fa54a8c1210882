/*
 * Checks the life of the database from start-up through the user commands to exit, using real
 * files in a temporary folder. A typical case stages a file with DbFixture, runs start-up through
 * a local helper, then compares the recorded hook calls, the captured log and the file's own
 * content read by SQL. Start-up is expected to migrate in place, repair checksums, move an
 * unusable file aside, or fail and leave the old file where it was. The exit cases work on a
 * started state and watch its pool close. Log captures are created before the call they observe.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "common/log.h"
#include "database/commands.h"
#include "database/manager.h"
#include "database/setup.h"
#include "db_fixture.h"
#include "support/event_capture.h"

namespace ql::database {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the start-up hooks reported, in call order. Queued tasks are stored and not run here, so a
// first-launch notice shows up as an entry in tasks and not as an event.
struct Started {
    std::shared_ptr<AppState> state;
    std::vector<std::string> events;
    std::vector<std::function<void()>> tasks;
    std::vector<fs::path> moved_aside;
};

// Start-up with hooks that record instead of emitting and spawning.
Result<void> start(const DatabaseEnv& env, Started& out) {
    // The hooks hold references to out, so the Started object has to outlive their use.
    StartupHooks hooks;
    hooks.manage_state = [&](std::shared_ptr<AppState> s) {
        // Keeps the first state offered; a later one is dropped and cannot replace it unnoticed by
        // the pool checks.
        if (!out.state) out.state = std::move(s);
    };
    hooks.emit = [&](std::string_view e) { out.events.emplace_back(e); };
    hooks.spawn_task = [&](std::function<void()> job) { out.tasks.push_back(std::move(job)); };
    hooks.history_moved_aside = [&](const fs::path& backup) { out.moved_aside.push_back(backup); };
    hooks.first_launch_delay = 1ms;
    return initialize_database_on_startup(env, hooks);
}

// The stream closes on return, so the bytes are in the file before start-up opens it. An existing
// file is overwritten, and the parent folder has to exist already.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// This case uses the runtime hooks and the global event bus in place of the recording ones, so the
// first-launch event really arrives later from a background task.
TEST(DatabaseStartup, FreshFolderGetsSchemaBookkeepingAndBothEvents) {
    test::DbFixture fx;
    log::Capture logs;
    auto capture = std::make_shared<test::EventCapture>();
    runtime::EventBus::global().add_sink("db-startup-test", capture);

    std::shared_ptr<AppState> state;
    auto hooks = runtime_startup_hooks([&](std::shared_ptr<AppState> s) { state = std::move(s); });
    // Taken before start-up, so the time measured below covers initialization plus the delay. Only
    // a lower bound is checked, since a slow machine can lengthen it.
    auto started_at = std::chrono::steady_clock::now();
    auto r = initialize_database_on_startup(fx.env, hooks);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(state);

    EXPECT_TRUE(fs::exists(fx.file));
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM _ql_migrations WHERE success AND length(checksum) = 48"), 2);
    // Tables and indexes are both rows of sqlite_master, so three tables and three indexes give 6.
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('recordings', 'transcript_segments', "
                       "'settings', 'idx_recordings_created_at', 'idx_transcript_segments_recording_id', "
                       "'idx_transcript_segments_start_ms')"),
              6);
    EXPECT_TRUE(logs.contains("Database migrations applied"));
    EXPECT_TRUE(logs.contains("Running database migrations\u2026"));
    EXPECT_TRUE(logs.contains("First launch detected - will notify window when ready"));

    // Waiting for the later event first means that both names are recorded by the time their order
    // is checked.
    auto first = capture->wait_for("first-launch-detected", 5s);
    auto waited = std::chrono::steady_clock::now() - started_at;
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "null");
    EXPECT_GE(waited, 450ms);
    auto names = capture->names();
    // Stops here if an event is missing, since indexing a shorter list would be undefined
    // behaviour.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "database-initialized");
    EXPECT_EQ(names[1], "first-launch-detected");
    // The bus is global to the process, so the sink has to be taken off again or later tests would
    // still feed it.
    runtime::EventBus::global().remove_sink("db-startup-test");
    cleanup_database_on_exit(state);
}

TEST(DatabaseStartup, SecondStartAtLatestVersionRunsNothingAndIsNoFirstLaunch) {
    test::DbFixture fx;
    // Both embedded migrations are already recorded, so start-up has none left to run. The
    // recording inserted next shows that the existing file is kept.
    fx.make_file_with_migrations(2);
    fx.exec("INSERT INTO recordings (id, title, created_at, updated_at) VALUES ('r1', 't', 'x', 'x')");
    Started s;
    log::Capture logs;
    ASSERT_TRUE(start(fx.env, s).has_value());
    EXPECT_EQ(s.events, std::vector<std::string>{"database-initialized"});
    // A first launch would have queued its delayed notice here.
    EXPECT_TRUE(s.tasks.empty());
    EXPECT_TRUE(s.moved_aside.empty());
    EXPECT_TRUE(logs.contains("Database migrations applied"));
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM recordings"), 1);
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM _ql_migrations"), 2);
}

TEST(DatabaseStartup, FileWithFirstMigrationGainsEmptyTranslation) {
    test::DbFixture fx;
    // Stops one migration short, so the rows below are written under the older schema and the
    // second migration has to carry them over.
    fx.make_file_with_migrations(1);
    fx.exec("INSERT INTO recordings (id, title, created_at, updated_at) VALUES ('r1', 't', 'x', 'x');"
            "INSERT INTO transcript_segments (id, recording_id, text, start_ms, created_at) VALUES "
            "('s1', 'r1', 'a', 0, 'x'), ('s2', 'r1', 'b', 5, 'x')");
    Started s;
    ASSERT_TRUE(start(fx.env, s).has_value());
    // Both old segments must hold an empty string. A NULL translation would not equal '' in SQL
    // and the count would fall below 2.
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM transcript_segments WHERE translation = ''"), 2);
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM _ql_migrations WHERE version = 20260924000001"), 1);
}

TEST(DatabaseStartup, AlteredChecksumsAreRepairedAndDataKept) {
    struct Case {
        const char* name;
        // SQL condition that picks the bookkeeping rows to alter. The number of warnings expected
        // equals the number of rows it matches: one version gives 1, and "1 = 1" matches both rows
        // and gives 2.
        const char* where;
        int repairs;
    };
    const Case cases[] = {
        {"one altered", "version = 20260717000000", 1},
        {"both altered", "1 = 1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that no case sees the file left by the one before.
        test::DbFixture fx;
        fx.make_file_with_migrations(2);
        fx.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
        // The replacement has the same length as a real checksum, so the mismatch lies in the
        // bytes and not in the size.
        fx.exec(std::string("UPDATE _ql_migrations SET checksum = zeroblob(48) WHERE ") + c.where);
        log::Capture logs;
        Started s;
        auto r = start(fx.env, s);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        // Counted per message, because contains() could not tell one repair from two.
        int warnings = 0;
        for (const auto& m : logs.messages())
            if (m.find("checksum mismatch (usually CRLF/LF difference)") != std::string::npos) ++warnings;
        EXPECT_EQ(warnings, c.repairs);
        EXPECT_TRUE(logs.contains("Checksum mismatch repaired; migrations applied"));
        EXPECT_EQ(fx.count("SELECT COUNT(*) FROM settings"), 1);
        // A checksum mismatch alone is repaired in place; a backup here would mean that the
        // history had been moved away.
        EXPECT_FALSE(fs::exists(fx.backup()));
        for (const auto& m : EMBEDDED_MIGRATIONS) {
            auto conn = Connection::open(fx.file, {});
            auto stmt = conn->prepare("SELECT checksum FROM _ql_migrations WHERE version = ?");
            ASSERT_TRUE(stmt->bind_all(m.version).has_value());
            ASSERT_TRUE(*stmt->step());
            auto blob = stmt->blob(0);
            // The form of std::equal with both end iterators also compares lengths, so a truncated
            // checksum would fail.
            EXPECT_TRUE(std::equal(blob.begin(), blob.end(), m.checksum.begin(), m.checksum.end()));
        }
    }
}

// Each case makes the file unusable in a different way, and the same outcome is expected: old file
// and side file renamed, a new database in their place, and start-up still succeeding.
TEST(DatabaseStartup, UnusableFilesAreMovedAsideWithSideFiles) {
    struct Case {
        const char* name;
        std::function<void(test::DbFixture&)> prepare;
    };
    const Case cases[] = {
        {"unknown recorded version",
         [](test::DbFixture& fx) {
             fx.make_file_with_migrations(2);
             // A version that the embedded list does not contain, as if a newer program had
             // written the file.
             fx.exec("INSERT INTO _ql_migrations (version, description, success, checksum, execution_time) "
                     "VALUES (20991231000000, 'future', TRUE, zeroblob(48), 1)");
         }},
        {"partially applied",
         [](test::DbFixture& fx) {
             fx.make_file_with_migrations(2);
             // The row exists but is marked unsuccessful, so the schema may be half changed and
             // the migration cannot simply be skipped or run again.
             fx.exec("UPDATE _ql_migrations SET success = FALSE WHERE version = 20260924000001");
         }},
        {"not a database",
         [](test::DbFixture& fx) {
             fs::create_directories(fx.data_dir);
             // These bytes lack the header that SQLite expects at the start of a database, so the
             // file is rejected when read.
             write_file(fx.file, std::string(4096, 'x'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::DbFixture fx;
        c.prepare(fx);
        // Written after prepare has closed its connections, so SQLite does not delete or rewrite
        // this marker before start-up sees it.
        write_file(fs::path(fx.file.string() + "-shm"), "shm");
        log::Capture logs;
        Started s;
        auto r = start(fx.env, s);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_TRUE(fs::exists(fx.backup()));
        EXPECT_TRUE(fs::exists(fx.backup().string() + "-shm"));
        // The new database may create a "-shm" of its own, so existence alone proves nothing. Only
        // a file still 3 bytes long would be the old marker left behind.
        EXPECT_FALSE(fs::exists(fx.file.string() + "-shm") &&
                     fs::file_size(fx.file.string() + "-shm") == 3);
        EXPECT_TRUE(logs.contains("Fresh database created after migration failure (old one kept as .bak)"));
        // Both migrations ran on the new file, and the next count shows that no old row came
        // along.
        EXPECT_EQ(fx.count("SELECT COUNT(*) FROM _ql_migrations"), 2);
        EXPECT_EQ(fx.count("SELECT COUNT(*) FROM recordings"), 0);
        EXPECT_EQ(s.events, std::vector<std::string>{"database-initialized"});
        // The user is told once where the history went.
        EXPECT_EQ(s.moved_aside, std::vector<fs::path>{fx.backup()});
        EXPECT_TRUE(s.tasks.empty()) << "a recovered file is no first launch";
    }
}

TEST(DatabaseStartup, RecoveryKeepsEarlierBackupsAndMovesTheJournal) {
    test::DbFixture fx;
    fx.make_file_with_migrations(2);
    // Persistent journal mode leaves a "-journal" file beside the database.
    fx.exec("PRAGMA journal_mode = PERSIST; UPDATE _ql_migrations SET success = FALSE");
    ASSERT_TRUE(fs::exists(fx.file.string() + "-journal"));
    // Occupies the name that the fixed timestamp produces, so recovery has to choose another one.
    write_file(fx.backup(), "earlier backup");
    Started s;
    ASSERT_TRUE(start(fx.env, s).has_value());
    std::ifstream earlier(fx.backup());
    std::string text((std::istreambuf_iterator<char>(earlier)), {});
    EXPECT_EQ(text, "earlier backup");
    // The counter goes after the whole backup name and the side file's suffix after the counter,
    // giving names that end in "-1" and "-1-journal".
    fs::path second = fx.backup().string() + "-1";
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(fs::exists(second.string() + "-journal"));
    // SQLite finds a journal by the database's file name, so one left behind would sit beside the
    // new database and seem to belong to it.
    EXPECT_FALSE(fs::exists(fx.file.string() + "-journal"));
}

TEST(DatabaseStartup, RenameFailingTenTimesGivesUpAndKeepsTheFile) {
    test::DbFixture fx;
    fx.make_file_with_migrations(2);
    fx.exec("UPDATE _ql_migrations SET success = FALSE");
    // Fails on each call, so the retry loop runs to its limit.
    fx.rename_hook = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    log::Capture logs;
    Started s;
    auto r = start(fx.env, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "Failed to initialize database manager: error communicating with database: Permission denied");
    EXPECT_TRUE(logs.contains("Giving up renaming the database after 10 attempts: Permission denied"));
    EXPECT_EQ(fx.renames, 10);
    // Pauses fall between attempts: ten tries make nine pauses of 300 ms. They are recorded, so
    // the case does not really wait 2.7 seconds.
    EXPECT_EQ(fx.pauses, std::vector<std::chrono::milliseconds>(9, 300ms));
    EXPECT_TRUE(fs::exists(fx.file));
    // No state and no event may come out of a failed start, or the rest of the program would take
    // the database as ready.
    EXPECT_FALSE(s.state);
    EXPECT_TRUE(s.events.empty());
}

TEST(DatabaseStartup, LockedFileFailsWithoutMovingTheHistory) {
    test::DbFixture fx;
    fx.make_file_with_migrations(1);  // the second migration still has to run
    auto holder = Connection::open(fx.file, {});
    ASSERT_TRUE(holder.has_value());
    // Keeps the file locked for the whole start-up, so the pending migration cannot get its write
    // lock.
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE").has_value());
    // Shortens the wait for the lock, so the failure comes quickly.
    fx.env.connect_options.busy_timeout = 50ms;
    Started s;
    auto r = start(fx.env, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Failed to initialize database manager: while executing migration"))
        << r.error().message;
    EXPECT_NE(r.error().message.find("locked"), std::string::npos) << r.error().message;
    // A lock is a passing condition and says nothing about the file's health, so it must not set
    // off the move-aside path.
    EXPECT_EQ(fx.renames, 0);
    EXPECT_FALSE(fs::exists(fx.backup()));
    ASSERT_TRUE(holder->exec("ROLLBACK").has_value());
}

TEST(DatabaseStartup, UnresolvableDataFolderNamesTheStep) {
    test::DbFixture fx;
    fx.env.resolve_app_data_dir = []() -> Result<fs::path> { return Error{ErrorKind::NotFound, "no home"}; };
    Started s;
    auto r = start(fx.env, s);
    ASSERT_FALSE(r.has_value());
    // The message grows from the inside out: "no home" comes from the callback, the middle parts
    // say what was being resolved and how the error is classed, and the front names the start-up
    // step.
    EXPECT_EQ(r.error().message,
              "Failed to check first-launch status: encountered unexpected or invalid data: failed to resolve "
              "app data dir: no home");
}

// On POSIX systems an open file can be renamed and its holders go on writing to it under the new
// name. Recovery under a registered pool would therefore split the data between two files, and a
// busy error is expected instead.
TEST(DatabaseCommands, FreshInitializationNeverMovesAFileARegisteredPoolUses) {
    test::DbFixture fx;
    Started s;
    ASSERT_TRUE(start(fx.env, s).has_value());
    ASSERT_TRUE(s.state->db.pool()
                    .execute("INSERT INTO recordings (id, title, created_at, updated_at) VALUES ('r', 't', 'x', 'x')")
                    .has_value());
    // The first start succeeded; marking the rows as failed now makes the second initialization
    // meet a file that would otherwise be moved aside.
    fx.exec("UPDATE _ql_migrations SET success = FALSE");

    std::shared_ptr<AppState> second;
    auto r = initialize_fresh_database(fx.env, [&](std::shared_ptr<AppState> st) { second = std::move(st); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "Failed to initialize database: error communicating with database: Device or resource busy");
    EXPECT_EQ(fx.renames, 0);
    EXPECT_TRUE(fs::exists(fx.file));
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM recordings"), 1);
    // The refusal must leave the running pool usable, along with the row written through it.
    EXPECT_FALSE(s.state->db.pool().is_closed());
}

TEST(DatabaseCommands, HealthyReinitializationKeepsTheRegisteredPool) {
    test::DbFixture fx;
    Started s;
    ASSERT_TRUE(start(fx.env, s).has_value());
    log::Capture logs;
    // Held separately from s.state, so the check at the end looks at the pool registered first and
    // not at the newly offered one.
    std::shared_ptr<AppState> offered;
    ASSERT_TRUE(initialize_fresh_database(fx.env, [&](std::shared_ptr<AppState> st) { offered = st; }).has_value());
    EXPECT_TRUE(logs.contains("Initializing fresh database"));
    EXPECT_TRUE(logs.contains("Database re-initialized"));
    EXPECT_TRUE(offered);
    EXPECT_FALSE(s.state->db.pool().is_closed());
}

TEST(DatabaseCommands, FirstLaunchDirectoryAndOpenFolder) {
    test::DbFixture fx;
    auto first = check_first_launch(fx.env);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first);
    EXPECT_FALSE(fs::exists(fx.data_dir)) << "asking creates nothing";

    auto dir = get_database_directory(fx.env);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, fx.data_dir.string());

    fs::path opened;
    // The opener is passed in, so the case records the path and starts no file manager.
    ASSERT_TRUE(open_database_folder(fx.env, [&](const fs::path& p) -> Result<void> {
                    opened = p;
                    return {};
                }).has_value());
    EXPECT_EQ(opened, fx.data_dir);
    // The folder was absent a moment ago and exists now, though no database has been opened yet; a
    // file manager needs a real folder to show.
    EXPECT_TRUE(fs::is_directory(fx.data_dir));

    auto refused = open_database_folder(fx.env, [](const fs::path&) -> Result<void> {
        return Error{ErrorKind::Process, "No such file or directory"};
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Failed to open folder: No such file or directory");

    Started s;
    ASSERT_TRUE(start(fx.env, s).has_value());
    // Once start-up has created the database, the same question gets the opposite answer.
    EXPECT_FALSE(*check_first_launch(fx.env));
}

TEST(DatabaseExit, CheckpointTruncatesTheLogThenClosesThePool) {
    test::DbFixture fx;
    fx.make_file_with_migrations(2);
    // WAL mode is stored in the database file, so it outlasts this short connection.
    fx.exec("PRAGMA journal_mode = WAL");
    Started s;
    ASSERT_TRUE(start(fx.env, s).has_value());
    // This copy shares its state with the manager's pool: the cleanup below runs on s.state, yet
    // the copy reports being closed.
    auto pool = s.state->db.pool();
    {
        // The inner scope hands the connection back before the log is examined. The insert leaves
        // frames in the "-wal" file for the checkpoint to move.
        auto conn = pool.acquire();
        ASSERT_TRUE((*conn)->exec("INSERT INTO settings (key, value) VALUES ('a', 'b')").has_value());
    }
    fs::path wal = fx.file.string() + "-wal";
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_GT(fs::file_size(wal), 0u);
    {
        // A second holder keeps the "-wal" file in place, so the truncation can be seen.
        std::optional<PooledConnection> held;
        held.emplace(std::move(*pool.acquire()));
        std::atomic<bool> cleaned_up{false};
        // Cleanup needs its own thread, since it blocks until held is returned; on this thread it
        // would wait for itself.
        std::thread closer([&] {
            cleanup_database_on_exit(s.state);
            cleaned_up = true;
        });
        // Polls for up to 400 times 5 ms, about 2 seconds, and ends as soon as the log is empty.
        for (int i = 0; i < 400 && fs::file_size(wal) != 0; ++i) std::this_thread::sleep_for(5ms);
        // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable,
        // which terminates the process.
        EXPECT_EQ(fs::file_size(wal), 0u) << "the checkpoint truncates the WAL";
        EXPECT_FALSE(cleaned_up) << "close waits for every connection";
        // The release has to come before the join, or both threads would wait for each other.
        held.reset();
        closer.join();
        EXPECT_EQ(pool.size(), 0u);
    }
    EXPECT_TRUE(pool.is_closed());
    auto refused = pool.acquire();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Closed);
}

TEST(DatabaseExit, WithoutStateOnlyWarnsAndAFailedCheckpointOnlyWarns) {
    log::Capture logs;
    cleanup_database_on_exit(nullptr);
    // Comparing the whole list shows that nothing beyond this one warning was logged.
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"AppState not available for database cleanup (likely first launch)"});

    test::DbFixture fx;
    Started s;
    ASSERT_TRUE(start(fx.env, s).has_value());
    // With the pool closed beforehand, cleanup cannot acquire a connection for its checkpoint. It
    // must warn and still finish, because exit should not hang on that step.
    s.state->db.pool().close();
    logs.clear();
    cleanup_database_on_exit(s.state);
    EXPECT_TRUE(logs.contains("WAL checkpoint failed (non-fatal): attempted to acquire a connection on a closed pool"));
    EXPECT_TRUE(logs.contains("Database cleanup completed successfully"));
}

}  // namespace
}  // namespace ql::database
