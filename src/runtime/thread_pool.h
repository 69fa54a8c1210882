#pragma once
// A pool of worker threads fed from one job queue. Threads start on demand up to
// max_threads; threads beyond min_threads end after idle_timeout without work. Jobs that
// throw are reported through report_panic and the worker goes on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ql::runtime {

struct ThreadPoolConfig {
    std::string name = "ql-pool";      // threads are named "<name>-<n>" (cut to 15 bytes)
    std::size_t min_threads = 0;       // kept while idle
    std::size_t max_threads = 1;
    std::chrono::milliseconds idle_timeout{10'000};
};

class ThreadPool {
public:
    explicit ThreadPool(ThreadPoolConfig config);
    // shutdown(), then waits for every thread, also one still running a job a bounded
    // shutdown gave up on, and joins it.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job; false (job not taken) once shutdown has finished draining.
    bool spawn(std::function<void()> job);

    // Waits until the queue is empty and no job runs (jobs may still spawn jobs while it
    // waits), then ends every thread. After `limit` it stops waiting: queued jobs are
    // dropped, running ones finish on their own and their threads then end; returns false.
    // Later spawns are refused either way. Must not be called from one of this pool's jobs.
    bool shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

    std::size_t thread_count() const;
    // True on a thread of this pool.
    bool is_worker_thread() const;

    struct State;  // shared with the worker threads

private:
    std::shared_ptr<State> s_;
};

}  // namespace ql::runtime
