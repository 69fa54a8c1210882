#include "runtime/tasks.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "runtime/panic.h"
#include "runtime/thread_owner.h"
#include "runtime/thread_pool.h"

namespace ql::runtime {
namespace {

// The two pools and the threads of jobs spawned after their shutdown. One object; its thread
// owner builds the job registry and the event bus first, so they are destroyed after it (the
// pools' jobs leave the registry). A normal exit has drained the pools before it returns from
// main, and this object's destruction then joins what is left.
struct TaskRuntime {
    ThreadOwner late_jobs;
    ThreadPool task{ThreadPoolConfig{
        .name = "ql-task",
        .min_threads = std::max(2u, std::thread::hardware_concurrency()),
        .max_threads = std::max(2u, std::thread::hardware_concurrency()),
        .idle_timeout = std::chrono::milliseconds(60'000),
    }};
    ThreadPool blocking{ThreadPoolConfig{
        .name = "ql-blocking",
        .min_threads = 0,
        .max_threads = 512,
        .idle_timeout = std::chrono::milliseconds(10'000),
    }};
};

TaskRuntime& task_runtime() {
    static TaskRuntime runtime;
    return runtime;
}

// After shutdown a job still runs, on a thread of its own; the exit sees it in jobs().
void run_after_shutdown(const char* context, std::function<void()> job) {
    try {
        task_runtime().late_jobs.start(context, [context, job = std::move(job),
                                                 guard = std::make_shared<JobGuard>(jobs().enter(context))](std::stop_token) {
            run_guarded(context, job);
        });
    } catch (const std::system_error&) {
        report_panic(context, std::current_exception());
    }
}

}  // namespace

void spawn(std::function<void()> job) {
    if (!task_runtime().task.spawn(job)) run_after_shutdown("ql-task", std::move(job));
}

void spawn_blocking(std::function<void()> job) {
    if (!task_runtime().blocking.spawn(job)) run_after_shutdown("ql-blocking", std::move(job));
}

bool shutdown(std::chrono::milliseconds limit) {
    static std::once_flag once;
    static bool drained = false;
    std::call_once(once, [limit] {
        const auto start = std::chrono::steady_clock::now();
        const bool tasks = task_runtime().task.shutdown(limit);
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const bool blocking = task_runtime().blocking.shutdown(std::max(limit - used, std::chrono::milliseconds(0)));
        drained = tasks && blocking;
    });
    return drained;
}

}  // namespace ql::runtime
