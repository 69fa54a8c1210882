#pragma once
// The one owner of long-lived background work. Each job registers (with how to cancel it)
// when it is launched and leaves when it ends; at exit the application cancels every job,
// waits, bounded, until none runs, and only then tears down what the jobs use.
//
//   runtime::spawn_blocking(runtime::owned_job("import", [] { IMPORT_CANCELLED = true; },
//                                              [&app, request] { import_audio(app, request); }));

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ql::runtime {

class JobRegistry;

// Held by a running job; leaving (destruction or release) deregisters it. Move-only.
class JobGuard {
public:
    JobGuard() = default;
    JobGuard(JobGuard&& o) noexcept : owner_(o.owner_), id_(o.id_) { o.owner_ = nullptr; }
    JobGuard& operator=(JobGuard&& o) noexcept;
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;
    ~JobGuard() { release(); }

    void release();
    bool active() const { return owner_ != nullptr; }

private:
    friend class JobRegistry;
    JobGuard(JobRegistry* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    JobRegistry* owner_ = nullptr;
    std::uint64_t id_ = 0;
};

class JobRegistry {
public:
    JobRegistry() = default;
    // The jobs still registered are let go: a cancel may hold its own job's guard.
    ~JobRegistry();
    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    // Registers a job named `name` (for logs). `cancel` asks it to end soon; it must not
    // block and may be called from any thread. Once the registry is closing, a new job is
    // cancelled at once, before this returns.
    JobGuard enter(std::string name, std::function<void()> cancel = {});

    // Closes the registry and calls every registered job's cancel, once each. Later calls
    // change nothing. Never waits.
    void cancel_all();
    // Waits until no job is registered or `deadline` passes; true when none is left.
    bool wait_idle(std::chrono::steady_clock::time_point deadline) const;
    // A delay a job can be called out of: waits until `deadline` or until cancel_all; true
    // when the registry is closing.
    bool wait_closing_until(std::chrono::steady_clock::time_point deadline) const;

    bool closing() const;
    std::size_t size() const;
    // The names of the jobs still registered, oldest first.
    std::vector<std::string> running() const;

private:
    friend class JobGuard;
    void leave(std::uint64_t id);

    struct Entry {
        std::string name;
        std::function<void()> cancel;
    };
    mutable std::mutex m_;
    mutable std::condition_variable idle_cv_;
    mutable std::condition_variable closing_cv_;
    std::map<std::uint64_t, Entry> jobs_;
    std::uint64_t next_id_ = 1;
    std::atomic<bool> closing_{false};
};

// The process-wide registry, destroyed at the end of the process: after the pools and the
// thread owners, which are built after it (a normal exit has awaited every job before).
JobRegistry& jobs();

// True once the process-wide registry has cancelled its jobs for the exit: waits that have no
// cancel of their own (network exchanges) end early on it.
bool exit_requested();

// Wraps `body` as a job of `registry`: registered now, deregistered when the body has run (or
// when the wrapper is dropped without running, e.g. by a pool that stopped). The wrapper is
// copyable, so it fits std::function.
template <class F>
auto owned_job(JobRegistry& registry, std::string name, std::function<void()> cancel, F body) {
    auto guard = std::make_shared<JobGuard>(registry.enter(std::move(name), std::move(cancel)));
    return [guard, body = std::move(body)]() mutable {
        body();
        guard->release();
    };
}
template <class F>
auto owned_job(std::string name, std::function<void()> cancel, F body) {
    return owned_job(jobs(), std::move(name), std::move(cancel), std::move(body));
}

}  // namespace ql::runtime
