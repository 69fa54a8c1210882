// The cost of one final line through live translation with an engine that answers at once:
// submit → worker → plan → engine → cache → `translate-update`, against a bare mutex/deque
// hand-off between two threads measured in the same run.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "dispatch/app_handle.h"
#include "bench_line.h"
#include "runtime/tasks.h"
#include "translation/final_translation_queue.h"
#include "translation/live_queue_state.h"
#include "translation/translation_engines.h"
#include "translation/translation_settings.h"
#include "translation/translation_state.h"
#include "translation/translation_switch.h"

using namespace ql;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int LINES = 20'000;

// Reference cost: a second thread takes LINES short strings from a deque under one mutex. The time
// runs from before the thread starts until it has been joined, and is then divided by LINES, so
// starting and joining the thread are spread over the lines.
double bare_handoff_us() {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<std::uint64_t, std::string>> queue;
    int taken = 0;
    const auto start = Clock::now();
    std::thread consumer([&] {
        std::unique_lock lock(m);
        while (taken < LINES) {
            // The predicate covers a notify that arrives before the wait begins. Several notifies
            // may also merge into one wake-up, so the inner loop empties the deque instead of
            // taking one entry per wake-up.
            cv.wait(lock, [&] { return !queue.empty(); });
            while (!queue.empty()) {
                queue.pop_front();
                ++taken;
            }
        }
    });
    for (int i = 0; i < LINES; ++i) {
        {
            std::lock_guard lock(m);
            queue.emplace_back(i, "今天我们开会讨论预算");
        }
        // Notified after the lock is released, so the woken consumer need not block at once on a
        // mutex this thread still holds.
        cv.notify_one();
    }
    consumer.join();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / LINES;
}

double translation_queue_us() {
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::mutex m;
    std::condition_variable cv;
    int updates = 0;
    // The listener holds references to this call's locals and shares `updates` with the wait
    // below, hence the lock around the count.
    bus.listen("translate-update", [&](const std::string&) {
        std::lock_guard lock(m);
        ++updates;
        cv.notify_one();
    });
    auto engines = translation::default_translation_engines();
    // The stub engine returns a fixed string, so the figure holds the queue's own work and no
    // translation.
    engines.opus = [](const std::string&, const std::string&, int) { return Result<std::string>(std::string("T")); };
    translation::set_translation_engines(engines);
    translation::set_translation_engine_value("opus");
    translation::set_target_lang_value("en");
    translation::reset_translation_state();
    translation::live_state().enabled.store(true);

    const std::string text = "今天我们开会讨论预算";
    const auto start = Clock::now();
    for (int i = 0; i < LINES; ++i) translation::submit_final_translation(app, text, static_cast<std::uint64_t>(i));
    {
        std::unique_lock lock(m);
        // Needs one event for each submitted line: the count must reach LINES exactly, and this
        // wait has no time limit.
        cv.wait(lock, [&] { return updates == LINES; });
    }
    // Read before the final wait below, so that wait is not counted. As an example, 0.2 s for
    // 20,000 lines gives 10 us a line.
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / LINES;
    translation::wait_for_final_translations(std::chrono::seconds(10));
    translation::live_state().enabled.store(false);
    return us;
}

}  // namespace

int main() {
    translation_queue_us();  // warm-up: pools, statics
    const double ref = bare_handoff_us();
    const double value = translation_queue_us();
    bench::print_bench("translation.final_queue_per_line", value, "us", ref, "<=30");
    runtime::shutdown();
    return 0;
}
