#pragma once
// A write transaction on one pooled connection. It takes the write lock at once
// (BEGIN IMMEDIATE), so a writer never fails half-way on a lock upgrade; other writers
// wait for it up to the busy timeout. Dropped without commit() it rolls back, and the
// connection goes back to the pool in every case.

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::database {

class Transaction {
public:
    static Result<Transaction> begin(const ConnectionPool& pool);

    Transaction(Transaction&&) noexcept = default;
    Transaction& operator=(Transaction&&) noexcept = default;
    ~Transaction();

    Connection& connection() { return *conn_; }
    Connection* operator->() { return &*conn_; }

    Result<void> commit();

private:
    explicit Transaction(PooledConnection conn) : conn_(std::move(conn)) {}
    PooledConnection conn_;
    bool open_ = true;
};

}  // namespace ql::database
