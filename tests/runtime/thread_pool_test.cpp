/*
 * Drives the thread pool, the global task helpers, named threads, the panic hook and a thread with
 * a chosen stack size from the outside, by running small jobs and watching their effects. Jobs
 * report back through atomics, promises and latches that the test body waits on. A job that throws
 * ends up in the captured log, or in the hook while one is set. The hook is shared by all threads
 * of the process, so the tests that set it clear it again once their threads are done.
 */
#include "runtime/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <pthread.h>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "platform_base/threads/stack_thread.h"
#include "platform_base/threads/thread_name.h"
#include "runtime/named_thread.h"
#include "runtime/tasks.h"

namespace ql::runtime {
namespace {

using namespace std::chrono_literals;

// Polls a condition that depends on other threads; fails the test after a generous limit.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
    // The steady clock keeps the limit right when the wall clock is changed. The condition is
    // tried before the limit is looked at, so one that already holds returns at once without
    // sleeping.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(ThreadPool, GrowsOnDemandUpToTheCapAndShrinksWhenIdle) {
    ThreadPool pool({.name = "tp", .min_threads = 1, .max_threads = 4, .idle_timeout = 20ms});
    std::latch all_running(4);
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    // Twice as many jobs as the cap allows threads: four hold the workers until release is set,
    // and the other four have to wait in the queue.
    for (int i = 0; i < 8; ++i) {
        pool.spawn([&] {
            all_running.count_down();
            while (!release) std::this_thread::sleep_for(1ms);
            ++done;
        });
    }
    all_running.wait();  // four jobs block at once: the pool grew to its cap
    EXPECT_EQ(pool.thread_count(), 4u);
    release = true;
    EXPECT_TRUE(eventually([&] { return done == 8; }));
    // Shrinking needs the surplus workers to sit idle past the 20 ms timeout, so the count is
    // polled until it is back at min_threads.
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
}

TEST(ThreadPool, ShutdownRunsQueuedAndChainedJobsThenRefuses) {
    std::atomic<int> ran{0};
    // Declared after the counter its jobs write to, so the pool is destroyed first.
    ThreadPool pool({.name = "tp", .min_threads = 2, .max_threads = 2});
    for (int i = 0; i < 50; ++i) {
        pool.spawn([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
            pool.spawn([&] { ++ran; });  // spawned while draining: still runs
        });
    }
    pool.shutdown();
    // 50 outer jobs plus the one each of them spawns make 100. A chained job that was refused or
    // dropped during the drain would lower the sum.
    EXPECT_EQ(ran.load(), 100);
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_FALSE(pool.spawn([] {}));
}

TEST(ThreadPool, ShutdownGivesUpOnAJobThatNeverEnds) {
    log::Capture capture;
    // Shared with the stuck job, which the pool gives up on at shutdown.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto queued_ran = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::latch>(1);
    {
        // With a single worker the stuck job holds the only thread, so the second job cannot leave
        // the queue.
        ThreadPool pool({.name = "tp-stuck", .min_threads = 1, .max_threads = 1});
        pool.spawn([=] {
            started->count_down();
            while (!*release) std::this_thread::sleep_for(1ms);
            *finished = true;
        });
        pool.spawn([=] { *queued_ran = true; });
        // Without this wait shutdown could begin while the first job is still queued, and the
        // count of one running and one dropped would not be certain.
        started->wait();
        // The job spins until release is set, which happens later, so the 50 ms limit must run out
        // and shutdown reports false.
        EXPECT_FALSE(pool.shutdown(50ms));
        EXPECT_FALSE(pool.spawn([] {}));
        *release = true;
    }  // the pool does not go before its thread: the destructor waits for the job's end
    EXPECT_TRUE(finished->load());
    // The queued job was dropped at shutdown and does not run even though the worker became free
    // afterwards.
    EXPECT_FALSE(queued_ran->load());
    EXPECT_TRUE(capture.contains("tp-stuck: 1 job(s) still running at shutdown, 1 dropped"));
}

TEST(ThreadPool, AThrowingJobIsLoggedAndTheWorkerGoesOn) {
    log::Capture capture;
    ThreadPool pool({.name = "tp-fail", .min_threads = 1, .max_threads = 1});
    pool.spawn([] { throw std::runtime_error("boom"); });
    std::promise<std::string> name;
    // The cap of one thread makes this job wait behind the throwing one, so an answer at all shows
    // that the pool survived. The name is the pool's name followed by the worker's number.
    pool.spawn([&] { name.set_value(platform_base::threads::current_thread_name()); });
    EXPECT_EQ(name.get_future().get(), "tp-fail-1");
    pool.shutdown();
    EXPECT_TRUE(capture.contains("tp-fail panicked: boom"));
}

TEST(Tasks, GlobalPoolsAndBlockOn) {
    EXPECT_EQ(block_on(spawn_with_result([] { return 6 * 7; })), 42);
    EXPECT_EQ(block_on(spawn_blocking_with_result([] { return std::string("io"); })), "io");
    auto failing = spawn_with_result([]() -> int { throw std::runtime_error("bad"); });
    // An exception thrown in the job comes out of block_on in the waiting thread with its type
    // kept.
    EXPECT_THROW(block_on(std::move(failing)), std::runtime_error);

    // A short job may wait on a blocking one.
    auto nested = spawn_with_result(
        [] { return block_on(spawn_blocking_with_result([] { return 5; })) + 1; });
    // The inner job yields 5 and the outer adds 1. The outer one holds its thread while it waits,
    // so the inner one must be able to run beside it.
    EXPECT_EQ(block_on(std::move(nested)), 6);
}

TEST(NamedThread, HasItsNameStopTokenAndCatchAll) {
    log::Capture capture;
    std::promise<std::string> name;
    std::atomic<bool> stopped{false};
    {
        auto t = spawn_named_thread("ql-saver", [&](std::stop_token st) {
            name.set_value(platform_base::threads::current_thread_name());
            while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
            stopped = true;
        });
        // Waiting for the name also proves that the loop has started before the scope ends and
        // stop is requested.
        EXPECT_EQ(name.get_future().get(), "ql-saver");
    }  // jthread requests stop and joins
    EXPECT_TRUE(stopped);

    // The function may also take no stop token. The name has 23 characters, more than the 15 that
    // Linux keeps for a thread, yet the log line must show it in full.
    auto failing = spawn_named_thread("a-very-long-thread-name", [] {
        throw std::runtime_error("loop failed");
    });
    failing.join();
    EXPECT_TRUE(capture.contains("a-very-long-thread-name panicked: loop failed"));
}

TEST(PanicHook, ReceivesUnhandledFailuresInsteadOfTheLog) {
    log::Capture capture;
    std::promise<std::string> seen;
    // The hook captures a local by reference, so it has to be removed before this test returns.
    set_panic_hook([&](std::string_view context, const PanicInfo& info) {
        seen.set_value(std::string(context) + "|" + info.message.value_or("<none>") + "|" + info.file + ":" +
                       std::to_string(info.line));
    });
    spawn_named_thread("ql-hooked", [] { throw 42; }).join();
    set_panic_hook(nullptr);
    EXPECT_EQ(seen.get_future().get(), "ql-hooked|<none>|?:0");
    EXPECT_FALSE(capture.contains("panicked"));
}

TEST(PanicHook, PoolJobFailuresKeepTheirTextAndPlace) {
    struct Case { const char* name; std::function<void()> job; std::string message; bool has_place; };
    // The Panic is thrown two lines below this one, and its line number is compared later. Keep
    // that distance, or change the 2, when adding lines in between.
    const std::uint32_t panic_line = __LINE__ + 2;
    const Case cases[] = {
        {"panic", [] { throw Panic("job broke"); }, "job broke", true},
        {"error", [] { throw std::runtime_error("plain error"); }, "plain error", false},
        {"text", [] { throw std::string("thrown text"); }, "thrown text", false},
        {"other payload", [] { throw 7; }, "<none>", false},
    };
    std::mutex mutex;
    std::vector<PanicInfo> seen;
    // Runs on the pool's worker thread, hence the lock around the shared vector.
    set_panic_hook([&](std::string_view, const PanicInfo& info) {
        std::lock_guard lock(mutex);
        seen.push_back(info);
    });
    {
        // One worker runs the jobs in the order they were spawned, so seen[i] belongs to cases[i].
        ThreadPool pool({.name = "ql-panics", .min_threads = 1, .max_threads = 1});
        for (const auto& c : cases) ASSERT_TRUE(pool.spawn(c.job));
        // Waits for the queued jobs, so the reports are complete before the hook is cleared and
        // the vector is read.
        pool.shutdown();
    }
    set_panic_hook(nullptr);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seen[i].message.value_or("<none>"), c.message);
        if (c.has_place) {
            // Only the end of the path is compared, because what comes before it depends on how
            // the build names the source.
            EXPECT_TRUE(seen[i].file.ends_with("tests/runtime/thread_pool_test.cpp")) << seen[i].file;
            EXPECT_EQ(seen[i].line, panic_line);
        } else {
            EXPECT_EQ(seen[i].file, "?");
            EXPECT_EQ(seen[i].line, 0u);
        }
    }
}

TEST(StackThread, RunsWithTheRequestedStackAndWaits) {
    std::size_t stack = 0;
    std::string name;
    // The call returns after the function has ended, so the locals it fills by reference can be
    // read right away.
    auto r = platform_base::threads::run_with_stack(8 * 1024 * 1024, "ql-config", [&] {
        pthread_attr_t attr;
        // Asks the running thread for its real attributes, a glibc extension. The attribute object
        // it fills must be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        name = platform_base::threads::current_thread_name();
    });
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The system may round the size up, so only the lower bound is checked.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(name, "ql-config");
}

}  // namespace
}  // namespace ql::runtime
