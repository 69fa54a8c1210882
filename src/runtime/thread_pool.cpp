#include "runtime/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.h"
#include "platform_base/threads/signal_stack.h"
#include "platform_base/threads/thread_name.h"
#include "runtime/panic.h"

namespace ql::runtime {

struct ThreadPool::State {
    ThreadPoolConfig config;
    std::mutex m;
    std::condition_variable work_cv;  // jobs queued or stopping
    std::condition_variable done_cv;  // queue drained or a thread ended
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t active = 0;
    std::size_t started = 0;  // for thread names
    bool stopped = false;
    // Every worker's thread, joined once it has ended (at the next spawn or at shutdown).
    std::map<std::size_t, std::thread> workers;
    std::vector<std::size_t> ended;
};

namespace {

thread_local const void* t_current_pool = nullptr;

void worker_loop(ThreadPool::State* s, std::size_t id, std::string name) {
    platform_base::threads::ensure_signal_stack();
    platform_base::threads::set_current_thread_name(name);
    t_current_pool = s;
    std::unique_lock lock(s->m);
    for (;;) {
        if (!s->queue.empty()) {
            auto job = std::move(s->queue.front());
            s->queue.pop_front();
            ++s->active;
            lock.unlock();
            run_guarded(s->config.name, job);
            job = nullptr;  // captured state is released outside the lock
            lock.lock();
            --s->active;
            if (s->queue.empty() && s->active == 0) s->done_cv.notify_all();
            continue;
        }
        if (s->stopped) break;
        ++s->idle;
        const bool woke = s->work_cv.wait_for(lock, s->config.idle_timeout,
                                              [&] { return !s->queue.empty() || s->stopped; });
        --s->idle;
        if (!woke && s->threads > s->config.min_threads) break;
    }
    --s->threads;
    s->ended.push_back(id);
    // Notified under the lock: the pool may be destroyed as soon as it is released.
    s->done_cv.notify_all();
}

// Joins the workers that have ended; the caller holds the lock and passes it.
void join_ended_workers(ThreadPool::State& s, std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> done;
    for (auto id : s.ended) {
        if (auto it = s.workers.find(id); it != s.workers.end()) {
            done.push_back(std::move(it->second));
            s.workers.erase(it);
        }
    }
    s.ended.clear();
    if (done.empty()) return;
    // Each has left its loop; the join only waits for its last instructions.
    lock.unlock();
    for (auto& t : done) t.join();
    lock.lock();
}

}  // namespace

ThreadPool::ThreadPool(ThreadPoolConfig config) : s_(std::make_shared<State>()) {
    if (config.max_threads == 0) config.max_threads = 1;
    if (config.min_threads > config.max_threads) config.min_threads = config.max_threads;
    s_->config = std::move(config);
}

ThreadPool::~ThreadPool() {
    shutdown();
    // A shutdown that gave up on a running job comes back here: the pool's threads end with
    // their jobs, and the pool does not go before they have.
    std::unique_lock lock(s_->m);
    s_->done_cv.wait(lock, [&] { return s_->threads == 0; });
    join_ended_workers(*s_, lock);
}

bool ThreadPool::spawn(std::function<void()> job) {
    std::unique_lock lock(s_->m);
    if (s_->stopped) return false;
    join_ended_workers(*s_, lock);
    if (s_->stopped) return false;
    s_->queue.push_back(std::move(job));
    if (s_->queue.size() > s_->idle && s_->threads < s_->config.max_threads) {
        ++s_->threads;
        const auto id = ++s_->started;
        std::string name = s_->config.name + "-" + std::to_string(id);
        try {
            s_->workers.emplace(id, std::thread(worker_loop, s_.get(), id, std::move(name)));
        } catch (const std::system_error& e) {
            --s_->threads;
            log_error("app_lib::runtime", "start {} thread: {}", s_->config.name, e.what());
            if (s_->threads == 0) {
                // Nobody could run it: hand the job back to the caller's fallback.
                s_->queue.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    s_->work_cv.notify_one();
    return true;
}

bool ThreadPool::shutdown(std::chrono::milliseconds limit) {
    if (is_worker_thread()) {
        log_error("app_lib::runtime", "{}: shutdown called from its own job; ignored",
                  s_->config.name);
        return false;
    }
    const auto deadline = limit == std::chrono::milliseconds::max()
                              ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(s_->m);
    if (s_->stopped) return s_->threads == 0;  // already shut down (or given up on)
    const bool drained = s_->done_cv.wait_until(
        lock, deadline, [&] { return s_->queue.empty() && s_->active == 0; });
    s_->stopped = true;
    std::deque<std::function<void()>> dropped;
    dropped.swap(s_->queue);
    s_->work_cv.notify_all();
    if (drained) {
        s_->done_cv.wait(lock, [&] { return s_->threads == 0; });
        join_ended_workers(*s_, lock);
    }
    lock.unlock();
    if (!drained) {
        log_warn("app_lib::runtime", "{}: {} job(s) still running at shutdown, {} dropped",
                 s_->config.name, s_->active, dropped.size());
    }
    return drained;
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(s_->m);
    return s_->threads;
}

bool ThreadPool::is_worker_thread() const { return t_current_pool == s_.get(); }

}  // namespace ql::runtime
