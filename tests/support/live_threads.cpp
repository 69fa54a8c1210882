/*
 * Counts this process's threads by name from the kernel's task list, and polls that count until it
 * reaches zero or time runs out.
 */
#include "support/live_threads.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace ql::test {

std::size_t threads_named(std::string_view name) {
    // Linux keeps at most 15 bytes of a name, so a longer one would never match uncut.
    const std::string wanted(name.substr(0, 15));
    std::size_t found = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        // A thread may end during the scan; its unreadable name is skipped.
        if (std::getline(in, comm) && comm == wanted) ++found;
    }
    return found;
}

bool wait_no_thread_named(std::string_view name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (threads_named(name) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ql::test
