/*
 * Keeps thread handles in a map by id, while each thread reports its own end by adding its id to a
 * list. The next start collects the handles on that list, and join_all takes every handle. Both
 * join with the mutex released, because an ending thread needs it to report.
 */
#include "runtime/thread_owner.h"

#include "runtime/events.h"
#include "runtime/job_registry.h"
#include "runtime/named_thread.h"

namespace ql::runtime {

ThreadOwner::ThreadOwner() {
    (void)jobs();
    (void)EventBus::global();
}

void ThreadOwner::start(std::string name, std::function<void(std::stop_token)> body) {
    join_ended();
    std::lock_guard lock(m_);
    // Ids count up, so one reported after join_all cannot match a newer thread.
    const auto id = next_id_++;
    // Under the lock: the thread's last step marks it ended, which needs the entry in place.
    threads_.emplace(id, spawn_named_thread(std::move(name), [this, id, body = std::move(body)](std::stop_token stop) {
                         // Marking in a destructor also covers a body left by an exception.
                         struct MarkEnded {
                             ThreadOwner* owner;
                             std::uint64_t id;
                             ~MarkEnded() {
                                 std::lock_guard ended_lock(owner->m_);
                                 owner->ended_.push_back(id);
                             }
                         } mark{this, id};
                         body(stop);
                     }));
}

void ThreadOwner::join_ended() {
    std::vector<std::jthread> done;
    {
        std::lock_guard lock(m_);
        for (auto id : ended_) {
            // Not found when join_all has already taken the handle.
            if (auto it = threads_.find(id); it != threads_.end()) {
                done.push_back(std::move(it->second));
                threads_.erase(it);
            }
        }
        ended_.clear();
    }
    // Outside the lock: each is past its last step and ends at once.
    for (auto& t : done) t.join();
}

void ThreadOwner::join_all() {
    std::vector<std::jthread> all;
    {
        std::lock_guard lock(m_);
        for (auto& [id, t] : threads_) all.push_back(std::move(t));
        threads_.clear();
        ended_.clear();
    }
    // All are asked before the first join, so they wind down side by side.
    for (auto& t : all) t.request_stop();
    for (auto& t : all) t.join();
}

std::size_t ThreadOwner::size() const {
    std::lock_guard lock(m_);
    return threads_.size();
}

}  // namespace ql::runtime
