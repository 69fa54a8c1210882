/*
 * Collects per-chunk statistics on a background thread and reduces them to one summary per batch.
 * send puts records into a channel, run_batch_processor gathers them, and each closed batch passes
 * through summarize_batch into a list shared under a lock. Closing the channel is what ends the
 * thread. BufferPool is separate and shares no state with this path.
 */
#include "audio_pipeline/batch_processor.h"

#include "runtime/named_thread.h"

namespace ql::audio_pipeline {

BatchSummary summarize_batch(const std::vector<ChunkStats>& records) {
    BatchSummary s;
    if (records.empty()) return s;
    s.count = records.size();
    float level = 0.0f;
    for (const auto& r : records) {
        s.total_samples += r.sample_count;
        s.total_duration_ms += r.duration_ms;
        level += r.mean_abs;
    }
    // Each record weighs the same whatever its sample count: levels 0.2 and 0.4 give 0.3.
    s.mean_level = level / static_cast<float>(s.count);
    const auto first = records.front().created, last = records.back().created;
    // The span runs between creation times, not to the end of the last chunk. Three records at 0,
    // 1 and 2 s span 2 s and give 1.5 chunks per second; a single record, or a last one not later
    // than the first, gives a zero span and rate.
    s.span = last > first ? last - first : runtime::Duration::zero();
    const double seconds = std::chrono::duration<double>(s.span).count();
    s.chunks_per_second = seconds > 0.0 ? static_cast<double>(s.count) / seconds : 0.0;
    return s;
}

void run_batch_processor(runtime::Receiver<ChunkStats> input, std::shared_ptr<SummaryList> summaries,
                         std::size_t batch_size, runtime::Duration max_wait, const runtime::Clock& clock) {
    std::vector<ChunkStats> batch;
    batch.reserve(batch_size);
    auto last_flush = clock.now();
    auto flush = [&] {
        // The exchange leaves batch without its storage, hence the new reserve. Summarising
        // happens before the lock is taken, so readers are held up only by the push.
        const auto summary = summarize_batch(std::exchange(batch, {}));
        batch.reserve(batch_size);
        {
            std::unique_lock lock(summaries->lock);
            summaries->summaries.push_back(summary);
        }
        last_flush = clock.now();
    };
    for (;;) {
        auto got = input.receive_for(max_wait, clock);
        if (got.closed()) {
            if (!batch.empty()) flush();
            return;
        }
        if (got.timed_out()) {
            // Checked only when a receive times out, so records arriving faster than max_wait
            // close a batch by size alone.
            if (!batch.empty() && clock.now() - last_flush >= max_wait) flush();
            continue;
        }
        batch.push_back(std::move(*got));
        if (batch.size() >= batch_size) flush();
    }
}

BatchProcessor::BatchProcessor(const runtime::Clock& clock) : summaries_(std::make_shared<SummaryList>()) {
    auto [tx, rx] = runtime::make_channel<ChunkStats>();
    sender_.emplace(std::move(tx));
    thread_ = runtime::spawn_named_thread(
        "pipeline-stats", [rx = std::move(rx), list = summaries_, &clock]() mutable {
            run_batch_processor(std::move(rx), std::move(list), BATCH_SIZE, MAX_WAIT, clock);
        });
}

BatchProcessor::~BatchProcessor() {
    // The loop returns only on a closed channel, so joining with the sender still held would never
    // finish.
    sender_.reset();
    if (thread_.joinable()) thread_.join();
}

void BatchProcessor::send(ChunkStats stats) {
    if (sender_) (void)sender_->send(std::move(stats));
}

BufferPool::BufferPool(std::size_t max_buffers, std::size_t buffer_size)
    : max_buffers_(max_buffers), buffer_size_(buffer_size) {
    // Reserves room for the entries but creates none, so size() starts at 0.
    buffers_.reserve(max_buffers);
}

void BufferPool::clear() {
    std::lock_guard lock(lock_);
    buffers_.clear();
}

std::size_t BufferPool::size() const {
    std::lock_guard lock(lock_);
    return buffers_.size();
}

}  // namespace ql::audio_pipeline
