/*
 * Holds one process-wide callback that tells whether recording is paused; it is swapped and
 * fetched under a mutex but run outside it.
 */
#include "transcription/recording_pause_query.h"

#include <memory>
#include <mutex>

namespace ql::transcription {
namespace {

std::mutex& pause_query_mutex() {
    // Created on first use, so it works during static initialisation too.
    static std::mutex m;
    return m;
}

std::shared_ptr<const std::function<bool()>>& pause_query_slot() {
    static std::shared_ptr<const std::function<bool()>> slot;
    return slot;
}

std::shared_ptr<const std::function<bool()>> installed_pause_query() {
    std::lock_guard lock(pause_query_mutex());
    return pause_query_slot();
}

}  // namespace

void set_recording_pause_query(std::function<bool()> query) {
    // An empty function is stored as null, which removes the query.
    auto next = query ? std::make_shared<const std::function<bool()>>(std::move(query)) : nullptr;
    std::lock_guard lock(pause_query_mutex());
    pause_query_slot() = std::move(next);
}

bool has_recording_pause_query() { return installed_pause_query() != nullptr; }

bool recording_is_paused() {
    // Called outside the lock: the answer takes recording control's own lock.
    const auto query = installed_pause_query();
    // The local copy keeps the callback alive if it is replaced meanwhile; without one, the answer
    // is "not paused".
    return query && (*query)();
}

}  // namespace ql::transcription
