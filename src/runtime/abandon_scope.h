#pragma once
// A stop that gives up waiting for a tree of threads marks the tree abandoned, so lines it
// produces late cannot land in the next recording. Threads started from inside a tree
// (spawn_named_thread, transcription tasks) inherit its flag; the places where results
// become visible check it.

#include <atomic>
#include <memory>

namespace ql::runtime {

using AbandonFlag = std::shared_ptr<std::atomic<bool>>;

// The flag of the calling thread's tree; null outside any tree.
AbandonFlag current_abandon_flag();
void set_current_abandon_flag(AbandonFlag flag);

// True when the calling thread belongs to a tree that was given up.
bool current_work_abandoned();

}  // namespace ql::runtime
