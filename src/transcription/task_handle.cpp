#include "transcription/task_handle.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform_base/threads/thread_name.h"
#include "runtime/abandon_scope.h"
#include "runtime/job_registry.h"
#include "runtime/panic.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::transcription {

struct TaskHandle::State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> failure;
    runtime::AbandonFlag abandoned;
    // A stop waits for the task: the exit leaves the giving up to that stop's own limit.
    std::shared_ptr<std::atomic<bool>> stop_waits = std::make_shared<std::atomic<bool>>(false);
};

namespace {
// The stop mark of the task tree the calling thread runs in: a task started inside another
// shares it with its abandon flag, so the stop's mark on the root covers the whole tree.
thread_local std::shared_ptr<std::atomic<bool>> task_tree_stop_waits;
}  // namespace

bool TaskHandle::is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->m);
    return state_->done;
}

bool TaskHandle::wait_for(std::chrono::milliseconds limit) const {
    if (!state_) return true;
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, limit, [&] { return state_->done; });
}

std::optional<std::string> TaskHandle::join() const {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [&] { return state_->done; });
    return state_->failure;
}

bool task_given_up() { return runtime::current_work_abandoned(); }

void TaskHandle::abandon() const {
    if (state_) state_->abandoned->store(true);
}

void TaskHandle::leave_to_stop() const {
    if (state_) state_->stop_waits->store(true);
}

TaskHandle spawn_task(std::string name, std::function<void()> body) {
    auto state = std::make_shared<TaskHandle::State>();
    state->abandoned = runtime::current_abandon_flag();
    if (!state->abandoned) state->abandoned = std::make_shared<std::atomic<bool>>(false);
    if (task_tree_stop_waits) state->stop_waits = task_tree_stop_waits;
    // The exit gives the task up and waits for it before the state it reports into goes away.
    auto job = std::make_shared<runtime::JobGuard>(
        runtime::jobs().enter("transcription task " + name, [flag = state->abandoned, stop_waits = state->stop_waits] {
            if (!stop_waits->load()) flag->store(true);
        }));
    std::thread([state, job, name = std::move(name), body = std::move(body)]() mutable {
        platform_base::threads::ensure_signal_stack();
        platform_base::threads::set_current_thread_name(name);
        runtime::set_current_abandon_flag(state->abandoned);
        task_tree_stop_waits = state->stop_waits;
        std::optional<std::string> failure;
        try {
            body();
        } catch (...) {
            failure = runtime::describe_failure(std::current_exception()).message.value_or("task failed");
        }
        body = nullptr;  // what the body held is let go before anyone learns of the end
        {
            std::lock_guard lock(state->m);
            state->done = true;
            state->failure = std::move(failure);
        }
        state->cv.notify_all();
        job->release();
    }).detach();
    return TaskHandle(std::move(state));
}

}  // namespace ql::transcription
