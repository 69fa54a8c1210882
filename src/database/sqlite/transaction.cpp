#include "database/sqlite/transaction.h"

namespace ql::database {

Result<Transaction> Transaction::begin(const ConnectionPool& pool) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    if (auto r = (*conn)->exec("BEGIN IMMEDIATE"); !r) return r.error();
    return Transaction(std::move(*conn));
}

Transaction::~Transaction() {
    // A moved-from PooledConnection no longer holds a connection; guarded by open_.
    if (open_) {
        Connection* c = conn_.operator->();
        if (c && c->in_transaction()) (void)c->exec("ROLLBACK");
    }
}

Result<void> Transaction::commit() {
    auto r = conn_->exec("COMMIT");
    if (r) open_ = false;
    return r;
}

}  // namespace ql::database
