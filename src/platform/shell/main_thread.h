#pragma once
// Running work on the GTK main thread. GTK and WebKit objects are touched only there; other
// threads hand work over with these.

#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

namespace ql::platform::shell {

// Marks the calling thread as the main (event-loop) thread. Called once by the shell.
void mark_main_thread();
bool on_main_thread();

// Queues the job for the main loop and returns at once. Safe from any thread.
void post_to_main(std::function<void()> job);
// The same, run no sooner than `delay` from now.
void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> job);

// Runs the work already queued for the main loop, then returns. Main thread only: a wait of
// the main thread for other threads uses it while those threads may wait on the main thread.
void run_pending_main_jobs();

// Runs the job on the main thread and waits for its result: directly when called there.
// Must not be called from another thread while the main thread waits for that thread.
template <class F, class R = std::invoke_result_t<F>>
R run_on_main(F job) {
    if (on_main_thread()) return job();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto result = task->get_future();
    post_to_main([task] { (*task)(); });
    return result.get();
}

}  // namespace ql::platform::shell
