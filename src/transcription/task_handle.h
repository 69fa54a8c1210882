#pragma once
// A task of the live transcription: a body run on a named thread of its own, whose end can
// be awaited. The end is normal, or abnormal with the failure's text when an exception
// escaped the body. Dropping every handle leaves the task running to its end.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ql::transcription {

class TaskHandle {
public:
    TaskHandle() = default;  // no task

    bool valid() const { return state_ != nullptr; }
    // True once the task has ended (a handle without a task counts as ended).
    bool is_finished() const;
    // Waits at most `limit`; true when the task has ended.
    bool wait_for(std::chrono::milliseconds limit) const;
    // Blocks until the task has ended: none for a normal end, else the failure's text.
    std::optional<std::string> join() const;
    // Gives the task up: it and every thread started inside it stop making results visible
    // (see runtime/abandon_scope.h). It still runs to its end.
    void abandon() const;
    // A stop now waits for the task within its own limits: the exit no longer gives it up
    // (the stop shortens its wait when the exit comes, and gives it up itself).
    void leave_to_stop() const;

private:
    struct State;
    friend TaskHandle spawn_task(std::string name, std::function<void()> body);
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// True when the calling thread belongs to a task (tree) that the stop gave up on: it must
// call no engine again and make nothing visible.
bool task_given_up();

// Starts `body` on a thread of its own named `name` (at most 15 bytes kept). Started from
// inside another task, it belongs to that task's tree and is abandoned with it.
TaskHandle spawn_task(std::string name, std::function<void()> body);

}  // namespace ql::transcription
