#pragma once
// The owner of threads that end on their own (a task, a late job, a child's reaper): each is
// kept until it has ended, then joined; join_all asks the rest to stop and joins them. The
// destructor does join_all, so a function-local static owner joins what is left at exit,
// after the exit has ended the work itself.
//
//   static ThreadOwner owner;
//   owner.start("reaper", [pid](std::stop_token stop) { ... });

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ql::runtime {

class ThreadOwner {
public:
    // Builds the job registry and the event bus first, which the threads report into, so
    // that a static owner goes before them.
    ThreadOwner();
    ~ThreadOwner() { join_all(); }
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    // Runs `body` on a thread named `name` (signal stack, panics reported). Threads that have
    // ended are joined first. Throws std::system_error when no thread can be started.
    void start(std::string name, std::function<void(std::stop_token)> body);
    // Asks every thread to stop and joins them all; the owner takes new threads afterwards.
    void join_all();
    // Threads started and not yet joined.
    std::size_t size() const;

private:
    void join_ended();

    mutable std::mutex m_;
    std::map<std::uint64_t, std::jthread> threads_;
    std::vector<std::uint64_t> ended_;
    std::uint64_t next_id_ = 1;
};

}  // namespace ql::runtime
