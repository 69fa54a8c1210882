#include "runtime/tasks.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "runtime/panic.h"
#include "runtime/thread_pool.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::runtime {
namespace {

// The pools live until the process ends (never destroyed), so exit never waits on a job
// that blocks forever; shutdown() is the orderly way to drain them.
ThreadPool& task_pool() {
    static ThreadPool* pool = new ThreadPool(ThreadPoolConfig{
        .name = "ql-task",
        .min_threads = std::max(2u, std::thread::hardware_concurrency()),
        .max_threads = std::max(2u, std::thread::hardware_concurrency()),
        .idle_timeout = std::chrono::milliseconds(60'000),
    });
    return *pool;
}

ThreadPool& blocking_pool() {
    static ThreadPool* pool = new ThreadPool(ThreadPoolConfig{
        .name = "ql-blocking",
        .min_threads = 0,
        .max_threads = 512,
        .idle_timeout = std::chrono::milliseconds(10'000),
    });
    return *pool;
}

// After shutdown a job still runs, on a thread of its own; the exit sees it in jobs().
void run_detached(const char* context, std::function<void()> job) {
    try {
        std::thread([context, job = std::move(job), guard = std::make_shared<JobGuard>(jobs().enter(context))] {
            platform_base::threads::ensure_signal_stack();
            run_guarded(context, job);
        }).detach();
    } catch (const std::system_error&) {
        report_panic(context, std::current_exception());
    }
}

}  // namespace

void spawn(std::function<void()> job) {
    if (!task_pool().spawn(job)) run_detached("ql-task", std::move(job));
}

void spawn_blocking(std::function<void()> job) {
    if (!blocking_pool().spawn(job)) run_detached("ql-blocking", std::move(job));
}

bool shutdown(std::chrono::milliseconds limit) {
    static std::once_flag once;
    static bool drained = false;
    std::call_once(once, [limit] {
        const auto start = std::chrono::steady_clock::now();
        const bool tasks = task_pool().shutdown(limit);
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const bool blocking = blocking_pool().shutdown(std::max(limit - used, std::chrono::milliseconds(0)));
        drained = tasks && blocking;
    });
    return drained;
}

}  // namespace ql::runtime
