// live.chunk_to_update_us: from a chunk sent into the live transcription task to its
// `transcript-update` leaving on the event bus, with a provider that answers at once, so
// the figure is the task's own path: dispatch, the worker queue, bookkeeping and events.
// Reference: one hop of the same channel type to a waiting thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/app_handle.h"
#include "bench_line.h"
#include "common/log.h"
#include "runtime/channel.h"
#include "runtime/events.h"
#include "transcription/live_transcription.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ql;

// Both measurements send one chunk at a time and wait for its arrival before sending the next, so
// no queue builds up and every sample is a single trip. The receiving side takes the end time,
// under the same mutex as its counter, and the sender subtracts its own start time. The bare
// channel runs first as the reference, then the whole transcription task, and the medians are
// printed together.
constexpr int ROUNDS = 2000;

// Ignores the samples and returns a fixed text, so no recognition time enters the figure.
class InstantProvider : public transcription::TranscriptionProvider {
public:
    transcription::TranscribeOutcome transcribe(std::vector<float>, std::optional<std::string>) override {
        return transcription::text_result("bench line");
    }
    bool is_available() override { return true; }
    std::string current_model() override { return "instant"; }
    std::string_view name() const override { return "Instant"; }
};

// Counts `transcript-update`s and wakes the waiting sender at each one.
class UpdateCounter : public runtime::EventSink {
public:
    // Runs on whichever thread emits the event. Other events are dropped before the lock, and
    // count and time change together so that a waiter never sees a new count with an old time.
    void deliver(std::string_view event, const std::string&) override {
        if (event != "transcript-update") return;
        {
            std::lock_guard lock(m_);
            ++count_;
            at_ = Clock::now();
        }
        cv_.notify_all();
    }
    // Returns the time of the latest update, which is that of update n only while the sender waits
    // for each one before sending again. The wait has no time limit, so every chunk must lead to
    // an update.
    Clock::time_point wait_for_count(int n) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return count_ >= n; });
        return at_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
    Clock::time_point at_{};
};

// Sorts its own copy and needs at least one value. For an even count it takes the upper middle:
// index 1000 of 2000.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double chunk_to_update() {
    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    auto counter = std::make_shared<UpdateCounter>();
    bus.add_sink("bench", counter);
    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    auto task = transcription::respawn_transcription_task(app, std::move(rx),
                                                         std::make_shared<InstantProvider>());
    std::vector<double> us;
    for (int i = 0; i < ROUNDS; ++i) {
        // 8000 samples at 16 kHz last 0.5 s, so start times of i * 0.5 make the chunks follow each
        // other without gaps.
        audio::AudioChunk chunk{std::vector<float>(8000, 0.1f), i * 0.5, static_cast<std::uint64_t>(i), 16000};
        // The clock starts after the chunk is built, which leaves its allocation out.
        const auto start = Clock::now();
        (void)tx.send(std::move(chunk));
        const auto end = counter->wait_for_count(i + 1);
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    { auto closing = std::move(tx); }
    (void)task.join();
    // The task has been joined by now, so it can send nothing more to the counter.
    bus.remove_sink("bench");
    return median(std::move(us));
}

double channel_hop() {
    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    std::mutex m;
    std::condition_variable cv;
    int seen = 0;
    Clock::time_point at{};
    std::thread reader([&, rx = std::move(rx)]() mutable {
        // An empty result means that the channel is closed, and it ends the thread.
        while (rx.receive()) {
            {
                std::lock_guard lock(m);
                ++seen;
                at = Clock::now();
            }
            cv.notify_all();
        }
    });
    std::vector<double> us;
    for (int i = 0; i < ROUNDS; ++i) {
        audio::AudioChunk chunk{std::vector<float>(8000, 0.1f), i * 0.5, static_cast<std::uint64_t>(i), 16000};
        const auto start = Clock::now();
        (void)tx.send(std::move(chunk));
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return seen >= i + 1; });
        us.push_back(std::chrono::duration<double, std::micro>(at - start).count());
    }
    { auto closing = std::move(tx); }
    // Moving tx into the short block above destroyed the only sender. Without that the reader
    // would stay in receive() and this join would not return.
    reader.join();
    return median(std::move(us));
}

}  // namespace

int main() {
    log::set_max_level(log::LevelFilter::Off);
    const double ref = channel_hop();
    const double value = chunk_to_update();
    bench::print_bench("live.chunk_to_update_us", value, "us", ref, "<=2000");
    return 0;
}
