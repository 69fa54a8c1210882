/*
 * Checks the limits and lifetime of pooled SQLite connections on temporary files. A connection is
 * borrowed with acquire and goes back when its holder is destroyed, so the inner scopes decide
 * when it is free again. The cases cover the upper limit and waiting, rollback of unfinished
 * transactions, closing, and replacement of stale connections.
 */
#include <gtest/gtest.h>

#include <thread>

#include "database/sqlite/connection_pool.h"
#include "database/sqlite/transaction.h"
#include "support/temp_home.h"

namespace ql::database {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionPool, HoldsAtMostFiveAndTimesOutThenRecovers) {
    test::TempDir dir;
    PoolOptions opts;
    // Short enough that the refused acquire ends soon, yet well above the 10 ms after which the
    // other thread gives a connection back.
    opts.acquire_timeout = 300ms;
    auto pool = ConnectionPool::connect(dir / "a.sqlite", {}, opts);
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(pool->size(), 1u) << "one connection is opened at once";

    std::vector<PooledConnection> held;
    // The first acquire can use the connection opened by connect; the rest make the pool grow to
    // its limit of five. Keeping them in the vector stops them from going back.
    for (int i = 0; i < 5; ++i) held.push_back(std::move(*pool->acquire()));
    EXPECT_EQ(pool->size(), 5u);
    auto refused = pool->acquire();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "pool timed out while waiting for an open connection");

    // A waiter gets the connection that another thread gives back.
    std::thread giver([&] {
        // The pause lets the main thread start waiting first. Only this thread touches the vector
        // until join, so it needs no lock.
        std::this_thread::sleep_for(10ms);
        held.pop_back();
    });
    auto waited = pool->acquire();
    giver.join();
    EXPECT_TRUE(waited.has_value());
}

TEST(ConnectionPool, ForeignKeysAreOnAndLeftTransactionsRollBack) {
    test::TempDir dir;
    auto pool = ConnectionPool::connect(dir / "b.sqlite");
    ASSERT_TRUE(pool.has_value());
    {
        auto conn = pool->acquire();
        ASSERT_TRUE((*conn)->exec("CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE c (p TEXT REFERENCES p(id))")
                        .has_value());
    }
    // SQLite keeps foreign key enforcement as a setting of each connection, normally off, so this
    // insert fails only if the pool has turned it on.
    auto orphan = pool->execute("INSERT INTO c (p) VALUES ('none')");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_NE(orphan.error().message.find("FOREIGN KEY constraint failed"), std::string::npos);
    {
        // The transaction leaves its scope without a commit, so the inserted row must be gone and
        // the count below must be 0.
        auto tx = Transaction::begin(*pool);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(tx->connection().execute("INSERT INTO p (id) VALUES ('x')").has_value());
    }
    auto conn = pool->acquire();
    auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM p");
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->int64(0), 0);
}

TEST(ConnectionPool, CloseRefusesWorkAndForgetsTheFile) {
    test::TempDir dir;
    auto file = dir / "c.sqlite";
    auto pool = ConnectionPool::connect(file);
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(ConnectionPool::open_pools_on(file), 1u);
    {
        auto copy = *pool;  // copies share the pool
        // The registry counts pools and not handles, so a copy does not raise the number, and its
        // end must not close the shared pool.
        EXPECT_EQ(ConnectionPool::open_pools_on(file), 1u);
    }
    pool->close();
    // Closing a second time must have no further effect.
    pool->close();
    EXPECT_EQ(ConnectionPool::open_pools_on(file), 0u);
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_EQ(pool->acquire().error().kind, ErrorKind::Closed);

    // A pool dropped by its last holder is forgotten too.
    { auto other = ConnectionPool::connect(file); }
    EXPECT_EQ(ConnectionPool::open_pools_on(file), 0u);
}

TEST(ConnectionPool, IdleAndOldConnectionsAreNotReused) {
    struct Case {
        const char* name;
        PoolOptions options;
        bool reused;
    };
    // Each limit is set to 1 ms on its own, so a failing row shows whether the idle time or the
    // total age was ignored.
    PoolOptions idle;
    idle.idle_timeout = 1ms;
    PoolOptions old;
    old.max_lifetime = 1ms;
    const Case cases[] = {{"fresh", {}, true}, {"idle too long", idle, false}, {"too old", old, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto pool = ConnectionPool::connect(dir / "d.sqlite", {}, c.options);
        ASSERT_TRUE(pool.has_value());
        {
            auto conn = pool->acquire();
            // A temporary table lives only as long as its connection.
            ASSERT_TRUE((*conn)->exec("CREATE TEMP TABLE marker (x)").has_value());
        }
        // 10 ms exceeds both 1 ms limits, while the default options must still count the
        // connection as fresh.
        std::this_thread::sleep_for(10ms);
        auto conn = pool->acquire();
        EXPECT_EQ((*conn)->exec("SELECT * FROM marker").has_value(), c.reused);
        // A size of 1 in each row shows that a stale connection is replaced and not kept beside
        // the new one.
        EXPECT_EQ(pool->size(), 1u);
    }
}

}  // namespace
}  // namespace ql::database
