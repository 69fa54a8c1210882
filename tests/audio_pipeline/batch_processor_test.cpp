/*
 * Checks how chunk statistics are condensed into batch summaries, first by calling the summary
 * function directly, then by running the batch loop on its own thread. The threaded tests feed a
 * channel, end the input by destroying the sender, and join before reading the list without its
 * lock. Time comes from a manual clock, so a batch ages only when a test advances it.
 */
#include "audio_pipeline/batch_processor.h"

#include <thread>

#include <gtest/gtest.h>

namespace ql::audio_pipeline {
namespace {

using namespace std::chrono_literals;

std::vector<ChunkStats> records(std::size_t n, runtime::TimePoint start, runtime::Duration step, float level = 0.5f) {
    std::vector<ChunkStats> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({start + step * static_cast<int>(i), i, 480, 10.0, level});
    return out;
}

TEST(SummarizeBatch, CountsRatesAndLevels) {
    const runtime::TimePoint t0{};
    EXPECT_EQ(summarize_batch({}).count, 0u);

    const auto one = summarize_batch(records(1, t0, 1s, 0.25f));
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.span, runtime::Duration::zero());
    EXPECT_EQ(one.chunks_per_second, 0.0);
    EXPECT_FLOAT_EQ(one.mean_level, 0.25f);

    auto fifty = records(50, t0, 40ms);
    // Steps of 40 ms put the last record at 1960 ms; moving it to 2 s makes the rate exactly 50 /
    // 2 = 25.
    fifty.back().created = t0 + 2s;
    const auto s = summarize_batch(fifty);
    EXPECT_DOUBLE_EQ(s.chunks_per_second, 25.0);
    EXPECT_EQ(s.total_samples, 50u * 480u);
    EXPECT_DOUBLE_EQ(s.total_duration_ms, 500.0);
}

TEST(RunBatchProcessor, BatchesBySizeThenTheRestAtTheEnd) {
    auto [tx, rx] = runtime::make_channel<ChunkStats>();
    auto list = std::make_shared<SummaryList>();
    runtime::ManualClock clock;
    std::thread aggregator([&, rx = std::move(rx)]() mutable {
        run_batch_processor(std::move(rx), list, 50, 5s, clock);
    });
    // The clock stands still here, so the 5 s limit cannot cut a batch: 120 records must split as
    // 50, 50 and 20.
    for (auto& r : records(120, clock.now(), 10ms)) ASSERT_TRUE(tx.send(r).has_value());
    { auto drop = std::move(tx); }
    aggregator.join();
    ASSERT_EQ(list->summaries.size(), 3u);
    EXPECT_EQ(list->summaries[0].count, 50u);
    EXPECT_EQ(list->summaries[1].count, 50u);
    EXPECT_EQ(list->summaries[2].count, 20u);
}

TEST(RunBatchProcessor, AnIdleSpellClosesAPartialBatch) {
    auto [tx, rx] = runtime::make_channel<ChunkStats>();
    auto list = std::make_shared<SummaryList>();
    runtime::ManualClock clock;
    std::thread aggregator([&, rx = std::move(rx)]() mutable {
        run_batch_processor(std::move(rx), list, 50, 5s, clock);
    });
    for (auto& r : records(3, clock.now(), 10ms)) ASSERT_TRUE(tx.send(r).has_value());
    auto summaries = [&] {
        std::shared_lock lock(list->lock);
        return list->summaries.size();
    };
    // Each turn adds a second of manual time and sleeps 5 ms of real time so the other thread can
    // react. Repeated steps matter because that thread may not be waiting yet at the first one.
    for (int i = 0; i < 200 && summaries() == 0; ++i) {
        clock.advance(1s);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(summaries(), 1u);
    { auto drop = std::move(tx); }
    aggregator.join();
    EXPECT_EQ(list->summaries.size(), 1u);  // an empty batch adds nothing at the end
}

}  // namespace
}  // namespace ql::audio_pipeline
