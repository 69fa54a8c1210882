// Waiters of the fair semaphore are served in the order they began to wait.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fair_semaphore.h"

namespace ql::runtime {
namespace {

using namespace std::chrono_literals;

TEST(FairSemaphore, ServesWaitersInArrivalOrder) {
    FairSemaphore sem(1);
    auto held = sem.acquire();
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.emplace_back([&, i] {
            auto permit = sem.acquire();
            std::lock_guard lock(m);
            order.push_back(i);
        });
        // The next waiter starts only once this one stands in line.
        while (sem.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
    }
    held.release();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sem.waiting(), 0u);
}

TEST(FairSemaphore, APermitMovesAndReturnsOnce) {
    FairSemaphore sem(2);
    auto a = sem.acquire();
    auto b = sem.acquire();
    FairSemaphore::Permit moved = std::move(a);
    a.release();  // empty: returns nothing
    moved.release();
    auto c = sem.acquire();  // the one returned permit
    std::atomic<bool> got{false};
    std::thread t([&] {
        auto d = sem.acquire();
        got = true;
    });
    // Standing in line: both permits are out.
    while (sem.waiting() != 1) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(got.load());
    b.release();
    t.join();
    EXPECT_TRUE(got.load());
}

}  // namespace
}  // namespace ql::runtime
