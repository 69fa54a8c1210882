#include "database/sqlite/connection_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "database/sqlite/database_error.h"

namespace ql::database {

using Clock = std::chrono::steady_clock;
using Slot = PooledConnection::Slot;

namespace {

// Which files have open pools, so nothing moves a file that a pool still writes into.
struct OpenPoolRegistry {
    std::mutex mutex;
    std::map<std::string, std::size_t> open;

    static std::string key(const std::filesystem::path& file) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
        return ec ? file.string() : canonical.string();
    }
    void add(const std::string& k) {
        std::lock_guard lock(mutex);
        ++open[k];
    }
    void remove(const std::string& k) {
        std::lock_guard lock(mutex);
        if (auto it = open.find(k); it != open.end() && --it->second == 0) open.erase(it);
    }
    std::size_t count(const std::string& k) {
        std::lock_guard lock(mutex);
        auto it = open.find(k);
        return it == open.end() ? 0 : it->second;
    }
};

OpenPoolRegistry& registry() {
    static OpenPoolRegistry r;
    return r;
}

}  // namespace

struct PooledConnection::Slot {
    std::unique_ptr<Connection> conn;
    Clock::time_point created;
    Clock::time_point idle_since;
};

struct PooledConnection::Shared {
    std::filesystem::path file;
    std::string registry_key;
    ConnectOptions connect_options;
    PoolOptions options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot> idle;       // most recently returned at the back
    std::size_t open_count = 0;  // idle + checked out + being opened
    bool closed = false;
    bool registered = true;  // counted in the open-pool registry

    ~Shared() {
        if (registered) registry().remove(registry_key);
    }

    bool expired(const Slot& s, Clock::time_point now) const {
        return now - s.created >= options.max_lifetime || now - s.idle_since >= options.idle_timeout;
    }

    // Takes out idle connections past their idle time-out or lifetime. Caller holds the lock,
    // closes them outside it and only then counts them as gone (forget_closed).
    std::vector<Slot> take_expired_locked(Clock::time_point now) {
        std::vector<Slot> dead;
        for (auto it = idle.begin(); it != idle.end();) {
            if (expired(*it, now)) {
                dead.push_back(std::move(*it));
                it = idle.erase(it);
            } else {
                ++it;
            }
        }
        return dead;
    }

    // Opens one more connection. The caller holds the lock and has seen room below the
    // maximum; the slot is counted before the lock is let go for the open, so no other caller
    // takes it, and given back when the open fails. Returns with the lock released.
    Result<std::unique_ptr<Connection>> open_new(std::unique_lock<std::mutex>& lock) {
        ++open_count;
        lock.unlock();
        auto conn = Connection::open(file, connect_options);
        if (!conn) {
            std::lock_guard relock(mutex);
            --open_count;
            changed.notify_all();
            return conn.error();
        }
        return std::make_unique<Connection>(std::move(*conn));
    }

    // Counts closed connections as gone; whoever waits in close() sees the file released.
    void forget_closed(std::size_t n) {
        if (n == 0) return;
        std::lock_guard lock(mutex);
        open_count -= n;
        changed.notify_all();
    }
};

PooledConnection::PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
                                   Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), created_(other.created_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
    }
    return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
    if (!pool_ || !conn_) return;
    // A transaction left open by a failed caller must not leak into the next user.
    if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
    auto pool = std::move(pool_);
    {
        std::lock_guard lock(pool->mutex);
        auto now = Clock::now();
        if (!pool->closed && now - created_ < pool->options.max_lifetime) {
            pool->idle.push_back(Slot{std::move(conn_), created_, now});
            pool->changed.notify_all();
            return;
        }
    }
    conn_.reset();  // closed before it counts as gone
    pool->forget_closed(1);
}

ConnectionPool::ConnectionPool(std::shared_ptr<PooledConnection::Shared> shared)
    : shared_(std::move(shared)) {}

Result<ConnectionPool> ConnectionPool::connect(const std::filesystem::path& file,
                                               const ConnectOptions& connect_options,
                                               const PoolOptions& pool_options) {
    auto first = Connection::open(file, connect_options);
    if (!first) return first.error();
    auto shared = std::make_shared<PooledConnection::Shared>();
    shared->file = file;
    shared->registry_key = OpenPoolRegistry::key(file);
    shared->connect_options = connect_options;
    shared->options = pool_options;
    auto now = Clock::now();
    shared->idle.push_back({std::make_unique<Connection>(std::move(*first)), now, now});
    shared->open_count = 1;
    registry().add(shared->registry_key);
    return ConnectionPool(std::move(shared));
}

Result<PooledConnection> ConnectionPool::acquire() const {
    auto& s = *shared_;
    auto deadline = Clock::now() + s.options.acquire_timeout;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.closed) return pool_closed_error();
        auto dead = s.take_expired_locked(Clock::now());
        if (!dead.empty()) {
            lock.unlock();
            std::size_t n = dead.size();
            dead.clear();
            s.forget_closed(n);
            lock.lock();
            continue;
        }
        if (!s.idle.empty()) {
            Slot slot = std::move(s.idle.back());
            s.idle.pop_back();
            return PooledConnection(shared_, std::move(slot.conn), slot.created);
        }
        if (s.open_count < s.options.max_connections) {
            auto conn = s.open_new(lock);
            if (!conn) return conn.error();
            return PooledConnection(shared_, std::move(*conn), Clock::now());
        }
        if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            if (s.closed) return pool_closed_error();
            if (s.idle.empty() && s.open_count >= s.options.max_connections) return pool_timed_out_error();
        }
    }
}

Result<std::optional<PooledConnection>> ConnectionPool::try_acquire() const {
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (s.closed) return pool_closed_error();
    auto now = Clock::now();
    while (!s.idle.empty()) {
        Slot slot = std::move(s.idle.back());
        s.idle.pop_back();
        if (s.expired(slot, now)) {
            lock.unlock();
            slot.conn.reset();
            s.forget_closed(1);
            lock.lock();
            continue;
        }
        return std::optional<PooledConnection>(PooledConnection(shared_, std::move(slot.conn), slot.created));
    }
    if (s.open_count >= s.options.max_connections) return std::optional<PooledConnection>{};
    auto conn = s.open_new(lock);
    if (!conn) return conn.error();
    return std::optional<PooledConnection>(PooledConnection(shared_, std::move(*conn), Clock::now()));
}

void ConnectionPool::close() const {
    auto& s = *shared_;
    std::deque<Slot> idle;
    std::unique_lock lock(s.mutex);
    s.closed = true;
    idle.swap(s.idle);
    s.changed.notify_all();  // waiters in acquire() see the pool closed
    lock.unlock();
    std::size_t n = idle.size();
    idle.clear();  // closes them outside the lock
    s.forget_closed(n);
    lock.lock();
    s.changed.wait(lock, [&] { return s.open_count == 0; });
    // Only now is the file free of this pool.
    if (s.registered) {
        s.registered = false;
        registry().remove(s.registry_key);
    }
}

bool ConnectionPool::is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

std::size_t ConnectionPool::size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open_count;
}

const std::filesystem::path& ConnectionPool::file() const { return shared_->file; }

std::size_t ConnectionPool::open_pools_on(const std::filesystem::path& file) {
    return registry().count(OpenPoolRegistry::key(file));
}

}  // namespace ql::database
