#pragma once
// The asynchronous runtime: short jobs on the task pool, blocking jobs (file, database,
// child-process waits) on the blocking pool. block_on waits on the calling thread.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "runtime/job_registry.h"  // owned_job: the jobs the exit cancels and waits for

namespace ql::runtime {

// Runs a short job on the task pool. Exceptions escaping the job are logged, never rethrown.
void spawn(std::function<void()> job);
// Runs a job that may block on I/O on the blocking pool.
void spawn_blocking(std::function<void()> job);

// Versions that hand back the job's result (exceptions travel through the future).
template <class F, class R = std::invoke_result_t<F>>
std::future<R> spawn_with_result(F f) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    spawn([task] { (*task)(); });
    return fut;
}
template <class F, class R = std::invoke_result_t<F>>
std::future<R> spawn_blocking_with_result(F f) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut;
}

// Blocks the calling thread until the future is ready and returns its value.
template <class T>
T block_on(std::future<T> fut) {
    return fut.get();
}

// Waits for queued and running jobs to finish, then stops both pools. Called once at exit;
// later spawns run the job on a fresh thread of its own (counted in jobs() while it runs,
// joined once it has ended or at the end of the process) so nothing is lost. A job that is
// still running after `limit` (one that blocks for good) no longer holds the exit up: it is
// left running and logged, and the caller must not tear down what it uses; jobs still
// queued then are dropped. True when both pools drained; later calls answer the first
// call's outcome.
bool shutdown(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace ql::runtime
