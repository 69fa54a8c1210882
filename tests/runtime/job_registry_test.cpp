// The owner of long background jobs: the exit's cancel reaches every running job once (and a
// job launched during the exit at once), and the wait ends when the last job has left.
#include "runtime/job_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/thread_pool.h"

namespace ql::runtime {
namespace {

using namespace std::chrono_literals;

// A job body that blocks until its cancel is raised, as a download blocks on its socket.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void raise() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
};

std::chrono::steady_clock::time_point far() { return std::chrono::steady_clock::now() + 1h; }

TEST(JobRegistry, CancelReachesEveryRunningJobOnceAndLateJobsAtOnce) {
    JobRegistry registry;
    std::atomic<int> a{0}, b{0}, ended{0}, late{0};
    auto job_a = registry.enter("download", [&] { ++a; });
    auto job_b = registry.enter("summary", [&] { ++b; });
    registry.enter("ended before the exit", [&] { ++ended; });  // guard dropped: it left
    auto plain = registry.enter("recovery");                    // nothing to cancel
    EXPECT_EQ(registry.running(), (std::vector<std::string>{"download", "summary", "recovery"}));
    EXPECT_FALSE(registry.closing());

    registry.cancel_all();
    registry.cancel_all();
    EXPECT_TRUE(registry.closing());
    EXPECT_EQ(a.load(), 1);
    EXPECT_EQ(b.load(), 1);
    EXPECT_EQ(ended.load(), 0);

    // Launched while the exit runs: cancelled before enter returns, still counted until it ends.
    auto job_late = registry.enter("import", [&] { ++late; });
    EXPECT_EQ(late.load(), 1);
    EXPECT_EQ(registry.size(), 4u);
    EXPECT_FALSE(registry.wait_idle(std::chrono::steady_clock::now()));

    job_a.release();
    job_b = JobGuard();  // a moved-over guard leaves as well
    plain.release();
    job_late.release();
    job_late.release();  // a second release changes nothing
    EXPECT_TRUE(registry.wait_idle(std::chrono::steady_clock::now()));
    EXPECT_EQ(a.load() + b.load() + late.load(), 3);
}

TEST(JobRegistry, TheExitWaitEndsWhenCancelledPoolJobsHaveLeft) {
    JobRegistry registry;
    ThreadPool pool({.name = "job-test", .max_threads = 4});
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<std::shared_ptr<std::promise<void>>> started;
    std::vector<std::future<void>> running;
    for (int i = 0; i < 3; ++i) {
        auto gate = gates.emplace_back(std::make_shared<Gate>());
        auto go = started.emplace_back(std::make_shared<std::promise<void>>());
        running.push_back(go->get_future());
        ASSERT_TRUE(pool.spawn(owned_job(registry, "job " + std::to_string(i), [gate] { gate->raise(); },
                                         [gate, go] {
                                             go->set_value();
                                             gate->wait();
                                         })));
    }
    for (auto& r : running) r.wait();
    EXPECT_EQ(registry.size(), 3u);

    registry.cancel_all();
    EXPECT_TRUE(registry.wait_idle(far()));
    EXPECT_TRUE(registry.running().empty());
    EXPECT_TRUE(pool.shutdown());
}

TEST(JobRegistry, AnOwnedJobLeavesWhenItRanThrewOrWasDroppedUnrun) {
    struct Case {
        const char* name;
        std::function<void(std::function<void()>&)> use;
    };
    const Case cases[] = {
        {"ran", [](std::function<void()>& job) { job(); }},
        {"ran one copy of two",
         [](std::function<void()>& job) {
             auto copy = job;
             copy();
         }},
        {"threw", [](std::function<void()>& job) { EXPECT_THROW(job(), std::runtime_error); }},
        {"dropped unrun", [](std::function<void()>&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobRegistry registry;
        const bool throws = std::string(c.name) == "threw";
        std::function<void()> job = owned_job(registry, "job", {}, [throws] {
            if (throws) throw std::runtime_error("job failed");
        });
        EXPECT_EQ(registry.size(), 1u);
        c.use(job);
        job = nullptr;  // what a pool does with a job it ran, or dropped at its shutdown
        EXPECT_EQ(registry.size(), 0u);
    }
}

TEST(JobRegistry, AJobAPoolDropsAtItsShutdownLeavesUnrun) {
    JobRegistry registry;
    ThreadPool pool({.name = "job-drop", .max_threads = 1});
    auto gate = std::make_shared<Gate>();
    std::promise<void> started;
    auto running = started.get_future();
    std::atomic<bool> queued_ran{false};
    ASSERT_TRUE(pool.spawn(owned_job(registry, "blocking", [gate] { gate->raise(); }, [gate, &started] {
        started.set_value();
        gate->wait();
    })));
    running.wait();
    ASSERT_TRUE(pool.spawn(owned_job(registry, "queued", {}, [&queued_ran] { queued_ran = true; })));
    EXPECT_EQ(registry.running(), (std::vector<std::string>{"blocking", "queued"}));

    EXPECT_FALSE(pool.shutdown(0ms));  // the running job holds it; the queued one is dropped
    EXPECT_EQ(registry.running(), (std::vector<std::string>{"blocking"}));
    registry.cancel_all();
    EXPECT_TRUE(registry.wait_idle(far()));
    EXPECT_FALSE(queued_ran.load());
}

}  // namespace
}  // namespace ql::runtime
