/*
 * Cancel flags are kept in one mutex-guarded table, next to a bounded queue of ids cancelled
 * before their request began. Beginning a request files a shared atomic flag, cancelling sets it
 * and ending removes it, while the request reads its own copy without the lock.
 */
#include "translation/free_text_cancels.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace ql::translation {
namespace {

// A cancel may overtake its own request on the pools; this many early cancels are kept.
constexpr std::size_t EARLY_CANCELS_KEPT = 32;

struct FreeTextCancelTable {
    std::mutex mutex;
    std::unordered_map<std::string, FreeTextCancelFlag> running;
    std::deque<std::string> early;
};

FreeTextCancelTable& free_text_cancel_table() {
    static FreeTextCancelTable table;
    return table;
}

}  // namespace

FreeTextCancelFlag begin_free_text_request(const std::string& request_id) {
    auto& table = free_text_cancel_table();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(table.mutex);
    // The early cancel is used up here, so a later request with the same id starts clear.
    if (auto it = std::find(table.early.begin(), table.early.end(), request_id); it != table.early.end()) {
        table.early.erase(it);
        flag->store(true);
    }
    // A repeated id replaces the older entry; a cancel then reaches the newer request.
    table.running[request_id] = flag;
    return flag;
}

void end_free_text_request(const std::string& request_id, const FreeTextCancelFlag& flag) {
    auto& table = free_text_cancel_table();
    std::lock_guard lock(table.mutex);
    // A second request under the same id keeps its own flag.
    if (auto it = table.running.find(request_id); it != table.running.end() && it->second == flag)
        table.running.erase(it);
}

void cancel_free_text_request(const std::string& request_id) {
    auto& table = free_text_cancel_table();
    std::lock_guard lock(table.mutex);
    if (auto it = table.running.find(request_id); it != table.running.end()) {
        it->second->store(true);
        return;
    }
    // A duplicate would take up room and push out another id's cancel.
    if (std::find(table.early.begin(), table.early.end(), request_id) != table.early.end()) return;
    table.early.push_back(request_id);
    // The 33rd id pushes out the oldest.
    if (table.early.size() > EARLY_CANCELS_KEPT) table.early.pop_front();
}

}  // namespace ql::translation
