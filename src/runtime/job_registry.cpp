#include "runtime/job_registry.h"

#include <utility>

#include "common/log.h"

namespace ql::runtime {
namespace {

constexpr const char* LOG_TARGET = "app_lib::runtime";

void call_cancel(const std::string& name, const std::function<void()>& cancel) {
    if (!cancel) return;
    try {
        cancel();
    } catch (const std::exception& e) {
        log_error(LOG_TARGET, "cancel of job '{}' failed: {}", name, e.what());
    } catch (...) {
        log_error(LOG_TARGET, "cancel of job '{}' failed", name);
    }
}

}  // namespace

JobGuard& JobGuard::operator=(JobGuard&& o) noexcept {
    if (this != &o) {
        release();
        owner_ = o.owner_;
        id_ = o.id_;
        o.owner_ = nullptr;
    }
    return *this;
}

void JobGuard::release() {
    if (auto* owner = std::exchange(owner_, nullptr)) owner->leave(id_);
}

JobRegistry::~JobRegistry() {
    std::map<std::uint64_t, Entry> left;
    {
        std::lock_guard lock(m_);
        left.swap(jobs_);
    }
    // Outside the lock: a guard held by a cancel leaves, and finds nothing, as it goes.
    left.clear();
}

JobGuard JobRegistry::enter(std::string name, std::function<void()> cancel) {
    std::unique_lock lock(m_);
    const auto id = next_id_++;
    const bool cancel_now = closing_;
    auto& entry = jobs_[id] = Entry{std::move(name), cancel_now ? std::function<void()>() : std::move(cancel)};
    if (cancel_now && cancel) {
        const auto job_name = entry.name;
        lock.unlock();
        log_info(LOG_TARGET, "job '{}' started while the application exits: cancelled at once", job_name);
        call_cancel(job_name, cancel);
    }
    return JobGuard(this, id);
}

void JobRegistry::cancel_all() {
    std::vector<Entry> to_cancel;
    {
        std::lock_guard lock(m_);
        if (closing_) return;
        closing_ = true;
        closing_cv_.notify_all();
        // Taken out so no cancel runs twice and none runs under the lock (a cancel may
        // make its job end, and leave, on another thread at once).
        for (auto& [id, e] : jobs_) to_cancel.push_back(Entry{e.name, std::exchange(e.cancel, nullptr)});
    }
    for (const auto& e : to_cancel) {
        log_info(LOG_TARGET, "cancelling job '{}' for the exit", e.name);
        call_cancel(e.name, e.cancel);
    }
}

bool JobRegistry::wait_idle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(m_);
    return idle_cv_.wait_until(lock, deadline, [&] { return jobs_.empty(); });
}

bool JobRegistry::wait_closing_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(m_);
    return closing_cv_.wait_until(lock, deadline, [&] { return closing_.load(); });
}

bool JobRegistry::closing() const { return closing_.load(); }

std::size_t JobRegistry::size() const {
    std::lock_guard lock(m_);
    return jobs_.size();
}

std::vector<std::string> JobRegistry::running() const {
    std::lock_guard lock(m_);
    std::vector<std::string> names;
    for (const auto& [id, e] : jobs_) names.push_back(e.name);
    return names;
}

void JobRegistry::leave(std::uint64_t id) {
    std::function<void()> cancel;  // destroyed outside the lock: it may hold the job's state
    {
        std::lock_guard lock(m_);
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return;
        cancel = std::move(it->second.cancel);
        jobs_.erase(it);
        // Under the lock: a waiter may destroy the registry as soon as it is released.
        if (jobs_.empty()) idle_cv_.notify_all();
    }
}

JobRegistry& jobs() {
    static JobRegistry registry;
    return registry;
}

bool exit_requested() { return jobs().closing(); }

}  // namespace ql::runtime
