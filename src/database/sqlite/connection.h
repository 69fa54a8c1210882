#pragma once
// One SQLite connection. Move-only; closed on destruction. Used by one thread at a time
// (the pool hands it out exclusively).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "database/sqlite/statement.h"

struct sqlite3;

namespace ql::database {

struct ConnectOptions {
    std::chrono::milliseconds busy_timeout{10'000};  // wait on a locked database before failing
    bool foreign_keys = true;
    bool create_if_missing = true;
};

class Connection {
public:
    static Result<Connection> open(const std::filesystem::path& file, const ConnectOptions& options);

    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without parameters (scripts, pragmas, BEGIN/COMMIT).
    Result<void> exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // Prepares, binds the values in order and runs to completion; answers rows changed.
    template <class... Args>
    Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return stmt.error();
        if (auto b = stmt->bind_all(args...); !b) return b.error();
        return stmt->execute();
    }

    bool in_transaction() const;

private:
    explicit Connection(sqlite3* db);
    sqlite3* db_ = nullptr;
};

}  // namespace ql::database
