#include "runtime/thread_owner.h"

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

namespace ql::runtime {
namespace {

// join_all stops and joins every thread, also one that waits for nothing but its stop, and
// the owner takes threads afterwards.
TEST(ThreadOwner, EndedThreadsAreJoinedAndTheRestAreStoppedAndJoined) {
    ThreadOwner owner;
    std::latch quick_done(1);
    owner.start("owner-quick", [&](std::stop_token) { quick_done.count_down(); });
    quick_done.wait();

    std::atomic<bool> saw_stop{false};
    std::latch waiting(1);
    owner.start("owner-wait", [&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        waiting.count_down();
        cv.wait(lock, stop, [] { return false; });
        saw_stop = stop.stop_requested();
    });
    waiting.wait();
    EXPECT_FALSE(saw_stop.load());
    EXPECT_GE(owner.size(), 1u);

    owner.join_all();
    EXPECT_TRUE(saw_stop.load());
    EXPECT_EQ(owner.size(), 0u);

    auto ran = std::make_shared<std::atomic<bool>>(false);
    owner.start("owner-after", [ran](std::stop_token) { *ran = true; });
    owner.join_all();
    EXPECT_TRUE(ran->load());
}

}  // namespace
}  // namespace ql::runtime
