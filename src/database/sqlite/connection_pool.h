#pragma once
// A pool of SQLite connections to one file. ConnectionPool is a shared handle: copies refer
// to the same pool, which stays open while any holder (or a checked-out connection) keeps
// it, or until close(). Every function may block: acquire() waits for a free connection.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.h"
#include "database/sqlite/connection.h"

namespace ql::database {

struct PoolOptions {
    std::size_t max_connections = 5;
    std::size_t min_connections = 0;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};   // idle longer: closed instead of reused
    std::chrono::milliseconds max_lifetime{1'800'000};  // older: closed instead of reused
};

class ConnectionPool;

// A connection taken from the pool; goes back to it on destruction. Move-only.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

    // The pool's internals (defined in the source file).
    struct Slot;
    struct Shared;

private:
    friend class ConnectionPool;
    PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
                     std::chrono::steady_clock::time_point created);
    void give_back();
    std::shared_ptr<Shared> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point created_;
};

class ConnectionPool {
public:
    // Opens one connection at once and keeps it idle; a file that cannot be opened fails.
    static Result<ConnectionPool> connect(const std::filesystem::path& file,
                                          const ConnectOptions& connect_options = {},
                                          const PoolOptions& pool_options = {});

    // Waits up to the acquire time-out for a free connection.
    Result<PooledConnection> acquire() const;
    // A free connection without waiting: an idle one, or a new one while the pool is below
    // its size; none when every connection is checked out.
    Result<std::optional<PooledConnection>> try_acquire() const;

    // Refuses further work and waits until every connection is closed (checked-out ones
    // close when their holders give them back). Idempotent.
    void close() const;
    bool is_closed() const;

    // Connections open at this moment (idle and checked out).
    std::size_t size() const;
    const std::filesystem::path& file() const;

    // Pools of this process that are open (not closed, still held) on the given file.
    static std::size_t open_pools_on(const std::filesystem::path& file);

    // Runs one statement on a pooled connection; answers the rows changed.
    template <class... Args>
    Result<std::int64_t> execute(std::string_view sql, const Args&... args) const {
        auto conn = acquire();
        if (!conn) return conn.error();
        return (*conn)->execute(sql, args...);
    }

private:
    explicit ConnectionPool(std::shared_ptr<PooledConnection::Shared> shared);
    std::shared_ptr<PooledConnection::Shared> shared_;
};

}  // namespace ql::database
